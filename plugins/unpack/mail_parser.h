// The mail message parser: whether a file looks like a message, its members (MIME parts that are
// attachments or of an application type, and uuencoded blocks of plain messages), a member's
// decoded content, and where a member's encoded text lies for deletion and repair. Works on any
// byte source; every read is bounded by the source's end and every loop by its lines.
#pragma once
#include <functional>
#include <string>

#include "plugins/unpack/byte_source.h"
#include "plugins/unpack/unpack_limits.h"

namespace unpack {

// How a part's body is encoded.
enum MailEncoding : u32 {
  kEncodingNone = 0,  // 7bit, 8bit, binary, or no Content-Transfer-Encoding line
  kEncodingBase64 = 1,
  kEncodingQuotedPrintable = 2,
  kEncodingUuencode = 3,
  kEncodingUnsupported = 4096,
};

struct MailMember {
  u64 offset = 0;  // of the line that opens the part (its boundary line), or of the "begin" line
  bool uuencoded = false;
  std::string fileName;  // as found ("BadName" when none)
};

// Answers of the parser (besides 0).
inline constexpr u32 kMailFileInvalid = kErrFileInvalid;  // not where a member is, or cut short
inline constexpr u32 kMailNotForMember = 34603;           // an encoding that cannot be handled
inline constexpr u32 kMailJoinedAtEnd = 0xFFFFFFFFu;      // a header ending in ';' is the last line

// True when one of the first 30 lines begins with a mail header name.
bool looksLikeMail(const ByteSource& source);

// Reports every member in file order. 0, or 5 when the first line cannot be read or a header
// line that ends in ';' is the last line.
u32 listMailMembers(const ByteSource& source, const std::function<void(const MailMember&)>& report);

// Decodes the member into the sink. 0, 1006, 34603, kMailJoinedAtEnd, or the sink's error.
u32 extractMailMember(const ByteSource& source, u64 offset, bool uuencoded, ByteSink& sink);

// The bytes a deletion or repair may overwrite: for a part, its body (after its headers, up to the
// line break before the next boundary line, or the end without one); for a uuencoded block, from
// its "begin" line to the end of its "end" line.
struct MemberSpan {
  u64 start = 0;
  u64 end = 0;
  u32 encoding = kEncodingNone;
};
// 0 or 1006.
u32 findMemberSpan(const ByteSource& source, u64 offset, bool uuencoded, MemberSpan& out);

}  // namespace unpack
