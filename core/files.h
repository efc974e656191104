// The suite's shared file routines. Results are Win32 numbers (0 success) with the suite's own
// codes 29 (short write), 30 (short read, also a reader's normal end of file), 8 (no memory),
// 87 (bad argument), 2 (no real file found). Handles are file descriptors. No routine throws.
// Every routine that replaces a file's content writes a new file in the same folder, flushes it
// and renames it over the old name, so a crash leaves the old or the new file, never a torn one.
#pragma once
#include <string>
#include <string_view>

#include "core/export.h"

// Reads size bytes. With count, stores the count read and gives 0; without, a short read is 30.
QN_API u32 aReadFile(int handle, void* buffer, u32 size, u32* count);
// Writes size bytes; a short write is 29.
QN_API u32 aWriteFile(int handle, const void* buffer, u32 size);
// True when a file or folder of that name exists.
QN_API bool aExistArea(const char* path);
// Copies source to target (made writable first when it exists); with failIfExists an existing
// target gives 80.
QN_API u32 aCopyFile(const char* source, const char* target, bool failIfExists);
// Deletes a file: 0 also when it does not exist. With allowAtReboot a failed deletion is put on
// the pending list that the server carries out when it next starts, and gives 0.
QN_API u32 aDeleteFile(const char* name, bool clearAttributes, bool allowAtReboot);
// Puts "move source to target, replacing it" on the pending list. 87 for a null or empty name.
QN_API u32 aRenameOnReboot(const char* target, const char* source);
// Replaces target with buffer: keeps the old target as "<target>.<backupExt>" (a missing target
// is no error), writes "<target>.<newExt>" and renames it over the target, durably: once this
// answers 0 the new content survives a crash. The new file keeps the old one's mode (and owner,
// for root). The target's name must have an extension.
QN_API u32 aUpdateFile(const void* buffer, u32 size, const char* target, const char* newExt,
                       const char* backupExt);
// Rewrites a file afresh through a copy named with tempExt.
QN_API u32 aDefragmentFile(const char* name, const char* tempExt);
// Copies size bytes from source's position to target's, in pieces of at most 2000 bytes.
QN_API u32 aCopyPartOfFile(int target, int source, u32 size);
// Every ':', '\' and '/' becomes '_' (the text can then name a file in one folder); returns the
// text's length.
QN_API u32 aMangleFileName(char* text);
// Copies the file to the same name with the backup extension ([Server] BackupFileType, "ori").
QN_API u32 aBackupFile(const char* name);
// Overwrites every byte of the file with zeros and flushes them to the disk; with truncate the
// file is then cut to length 0.
QN_API u32 aWipeFile(const char* name, bool truncate);
// Deletes the files of a folder (subfolders stay), then the folder itself when it is empty.
QN_API u32 aDeletePath(const char* folder);
// For an object name in text form (see qn::objectNameText): the length of the leading part that
// names the file, up to the backslash that begins the member part or the end. 0 when that file
// exists, 2 when it does not or is a folder; *length is all bits set unless a file was found.
QN_API u32 aFindRealBaseFile(const char* path, u32* length);
// Inserts line (ending with its own CR LF) just after the first line holding section, which is
// appended when missing. Names keep their case; section is found without regard to case.
QN_API u32 aInsertToIniFile(const char* file, const char* section, const char* line);
// Nothing to free on this system; 0.
QN_API u32 ReleaseCopyRoutine();
// Carries out the renames and deletions that were put off until the next start, in the order
// they were asked for, and empties the list. The server calls it when it starts. 0, or the first
// error (the other operations are still carried out). The list is honoured only when it belongs
// to this account (or root) and nobody else may write it.
QN_API u32 aRunPendingFileOperations();

namespace qn {
// aWipeFile on a file opened for reading and writing: 32 while another process holds its lock.
u32 wipeOpenFile(int fd, bool truncate);

// Object names as one text, wherever a name travels or is stored as a single string (messages,
// the server's register of findings, stored files): the file's path with every backslash in it
// doubled, then, for a member, one backslash and the member's part as its pack names it (which
// never begins with a backslash). A name whose path holds no backslash reads as it always did;
// a virtual object's name ("*...") is its own text.
//   name: the object's name as the server holds it (path, '\', member part); memberOffset: where
//   its member part begins, -1 for a file or a virtual object.
std::string objectNameText(std::string_view name, i32 memberOffset);
struct ObjectName {
  std::string name;       // path, '\', member part
  i32 memberOffset = -1;  // where the member part begins; -1: a file or a virtual object
  std::string path() const {
    return memberOffset < 0 ? name : name.substr(0, static_cast<size_t>(memberOffset));
  }
};
// What a text names: read from the left, a doubled backslash is one of the path, the first single
// one begins the member part.
ObjectName parseObjectNameText(std::string_view text);
// Where that first single backslash stands in the text; the text's size when there is none.
size_t memberPartInText(std::string_view text);
}  // namespace qn
