// QnShared's window half (libQnSharedUi): message boxes, the common image list, sounds, file
// types, the dialogs the library shows for its callers (virus message, logins, areas, diskette)
// and small drawing helpers. Linking it makes the core's ErrorMessage and Confirm show boxes.
// Everything here runs on the user-interface thread unless it says otherwise; the boxes may be
// asked for from any thread (a blocking call to the user-interface thread).
#pragma once
#include <QIcon>
#include <QRect>
#include <string>
#include <vector>

#include "core/export.h"
#include "outside/shared/qnshared.h"

class QRubberBand;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// Win32 message-box flags and answers that Message takes and gives.
inline constexpr u32 MB_OK = 0x0;
inline constexpr u32 MB_OKCANCEL = 0x1;
inline constexpr u32 MB_YESNOCANCEL = 0x3;
inline constexpr u32 MB_YESNO = 0x4;
inline constexpr u32 MB_ICONERROR = 0x10;
inline constexpr u32 MB_ICONQUESTION = 0x20;
inline constexpr u32 MB_ICONWARNING = 0x30;
inline constexpr u32 MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The window message that asks the help window for something (wParam 1: lParam is a help id).
inline constexpr u32 WM_SHOW_HELP = 0x565;

// The program's main window: F1 of the library's dialogs goes there, boxes without an owner sit
// over it. Null forgets it.
QN_API void comSetParentWnd(QWidget* window);
QN_API QWidget* comGetParentWnd();

// An information box with string id of the calling module's chain, else of the language module
// (formatted with text, its %s; id 0 shows text alone); returns IDOK.
QN_API int InfoWindow(u32 id, QWidget* owner, const char* text);
// A box with the Win32 flags: text is "title TAB message" or the message alone.
QN_API int Message(u32 flags, const char* text, QWidget* owner);

// The library's small pictures (16 x 16), by index; callers keep indexes, never the list.
class CImageList {
 public:
  int count() const { return static_cast<int>(icons_.size()); }
  // A null icon for an index out of range.
  QIcon icon(int index) const;
  explicit CImageList(std::vector<QIcon> icons) : icons_(std::move(icons)) {}

 private:
  std::vector<QIcon> icons_;
};
QN_API const CImageList* GetCommonImageList();
// The common image of a finding: 24 when its status is not 0; else by the operation done, 26
// repaired, 27 deleted, 28 moved, 22 accepted or ignored; without one, 25 a virus, and a changed
// file 23 when new, 27 when deleted, else 22. 22 for null.
QN_API int comGetResultImage(const FoundItem* item);
// Task icon numbers (0 to 33) to common image indexes; 0xFFFFFFFF where a number has none.
inline constexpr int kTaskIconCount = 34;
extern const u32* g_pTaskIconTable;

// Plays the user's sound of an event ("ProgramStart", "TaskStop", ...): the WAV file named by the
// value of that name under the settings key "Sounds"; nothing when none is set or it is missing.
// wait: return when it has played. False when nothing was played.
QN_API bool Quarn32PlaySound(const char* event, bool wait);
// Plays a WAV file itself (environment references already expanded), as above; false when it is
// missing or cannot be played.
QN_API bool Quarn32PlaySoundFile(const char* file, bool wait);
namespace qn::shared {
// Where sounds go (tests and programs without audio put their own here); null restores the
// QtMultimedia player.
using SoundPlayer = bool (*)(const std::string& file, bool wait);
void setSoundPlayer(SoundPlayer player);
}  // namespace qn::shared

// The rename extension of a file extension (".doc"): read (read true, into value, 260 bytes) or
// write it (an empty value removes it). True when a value was read or written.
QN_API bool ReadWriteRenameType(const char* extension, char* value, bool read);
// A readable description of files of an extension ("doc" or ".doc"); empty when unknown.
QN_API std::string ReadTypeDescription(const char* extension);

// Says that the server on computer refused a login (wrong user name, group or password) and asks
// whether to log in again: true for yes.
QN_API bool comLoginRefused(QWidget* owner, const char* computer);
// The login dialog (336) for a computer: user, password and group (one of the known groups, or
// typed). 1 with the answers, 0 when cancelled (the password is never filled in then).
QN_API int comLoginDialog(QWidget* owner, const char* computer, std::string* user,
                          std::string* password, std::string* group);
// The blind login's questions (the login dialog with the computer typed): the computer's IPv4
// address (network order; a known computer's name or a dotted address), user, group and password.
// 0 when confirmed, ERROR_QN_CANCELLED when cancelled; a computer that is neither is shown
// (22060) and asked again. The caller wipes the password after use.
QN_API u32 comFarIdentify(u32* address, std::string* user, std::string* group,
                          std::string* password, QWidget* owner);
// The password prompt (163); false when cancelled.
QN_API bool comGetPassword(QWidget* owner, std::string* password);

// The areas dialog (199): files and folders of this computer (for another computer's session only
// typed names) collected into a list that starts with *paths. 1 and the list in *paths after OK
// with at least one area; 0 (and *paths unchanged) otherwise.
QN_API int DoFileDialog(u32 session, std::vector<std::string>* paths, QWidget* owner);

// The diskette dialog (439): drive 0 (A:) or 1 (B:) and the kind (0 360 kB, 1 720 kB, 2 1.2 MB,
// 3 1.4 MB, 4 2.8 MB, 5 detect). False when cancelled.
QN_API bool comAskForDisketteType(QWidget* owner, int* drive, int* kind);

// Draws (or, for an empty rect, removes) the drag frame over `parent` in its coordinates; the
// band is made on first use and kept in *band.
QN_API void comDrawXorRect(QWidget* parent, const QRect& rect, QRubberBand** band);

// Puts a folder path into a folder tree: one item per component, made when missing, each with the
// folder image; a path that begins with two backslashes goes under network, any other under local
// (a container's members, after a backslash, go below the container; the root folder "/" is an
// item of its own). The deepest item, or null for a path without components.
QN_API QTreeWidgetItem* SetPathIntoTree(QTreeWidget* tree, QTreeWidgetItem* local,
                                        QTreeWidgetItem* network, const char* path);
// The full path of an item SetPathIntoTree made (its folder, with the separator after it); empty
// for other items.
QN_API std::string GetFullName(const QTreeWidgetItem* item);
// A tree item with a string of the language module, an image of the common list and its data.
QN_API QTreeWidgetItem* AddTreeItem(QTreeWidget* tree, u32 stringId, int image,
                                    QTreeWidgetItem* parent);
