// Member names: the file names that the packs report for members and read back in every member
// operation. A member name is text only; no part of it ever becomes a path of a file that the
// module writes (members are extracted into targets that the caller names, or into the module's
// own temporary files).
//
// Forms, by who makes them:
//   mail part          "??<container size>_<offset>??\<file name>"
//   uuencoded block    "??<container size>_<offset>_??\<file name>"
//   ZIP entry          its name with '/' turned into '\', or, when that name would not identify
//                      the entry exactly (it begins with "??", holds a '\' or a control character,
//                      another entry has the same name, or it is too long), the alias
//                      "??Z<index>_<entry CRC, 8 hex digits>??\<shortened name>"
//   MAPI store item    "<store>\<folder>...\<subject>\??<message id, 8 hex digits>??\<attachment>",
//                      each component with '\', '/', '?', '*' and control characters turned
//                      into '_' (so only the marker holds "??"); without the attachment part the
//                      name stands for the message's body
//   nested member      "??><length of outer>_<inner pack id>??\<outer member>\<inner member>":
//                      a member of a container that is itself a member; the outer part is taken
//                      by its length, so it may hold anything. A reported name that happens to
//                      begin with "??>" is wrapped the same way with inner pack id 0 and no inner
//                      member.
#pragma once
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace unpack {

// Splits a member's virtual name at the member offset: the container before it and the member
// part after the backslash there. False when the offset does not point at a backslash with text
// after it.
bool splitVirtualName(const char* virtualName, i32 memberOffset, std::string_view& container,
                      std::string_view& memberPart);

// The longest file name a member record holds.
inline constexpr size_t kMemberNameMax = 259;

struct MailMemberRef {
  u64 containerSize = 0;
  u64 offset = 0;
  bool uuencoded = false;
};

// The mail form, the file name cut (and '/', '\' and control characters replaced by '_') so the
// whole stays within maxLen characters; an empty file name is "BadName".
std::string mailMemberName(const MailMemberRef& ref, std::string_view fileName, size_t maxLen);
// Reads the marker at the start of a member part. False when it is not a mail member name.
bool parseMailMemberName(std::string_view memberPart, MailMemberRef& out);

struct ZipAliasRef {
  u64 index = 0;
  u32 crc = 0;
};
std::string zipAliasName(const ZipAliasRef& ref, std::string_view entryName, size_t maxLen);
// True when the member part is an alias (every part that begins with "??" is one to the ZIP
// pack); `out` is filled when it is well formed, else `wellFormed` is false.
bool parseZipAlias(std::string_view memberPart, ZipAliasRef& out, bool& wellFormed);

// The MAPI form: the path (store, folders and subject, already joined with '\'), the message's
// identifier and the attachment's name; the attachment's name is cut to kMapiAttachmentNameMax
// and the path so the whole stays within maxLen. Components go through mapiNameComponent first.
inline constexpr size_t kMapiAttachmentNameMax = 120;
std::string mapiNameComponent(std::string_view text, size_t maxLen = std::string_view::npos);
std::string mapiMemberName(std::string_view path, u32 messageId, std::string_view attachment,
                           size_t maxLen);
struct MapiMemberRef {
  u32 messageId = 0;
  std::string_view attachment;  // empty: the message's body
};
// False when the part holds no well-formed "??<hex>??" marker or text follows it other than
// "\<attachment>".
bool parseMapiMemberName(std::string_view memberPart, MapiMemberRef& out);

// Nested names. inner pack 0 means "no inner member" (the wrapped form of a plain name).
std::string nestedMemberName(std::string_view outer, u32 innerPack, std::string_view inner);
// The length of the prefix that nestedMemberName puts before `inner` (innerPack nonzero).
size_t nestedPrefixLength(std::string_view outer, u32 innerPack);

struct NestedRef {
  std::string_view outer;  // the outer member part
  u32 innerPack = 0;       // 0 = a plain (wrapped) name
  std::string_view inner;  // the member part inside the extracted outer member
};
// Outcome of reading a member part: not nested, well-formed nested (or wrapped), or a part that
// begins like a nested name but is broken.
enum class NestedParse { Plain, Nested, Broken };
NestedParse parseNestedName(std::string_view memberPart, NestedRef& out);

}  // namespace unpack
