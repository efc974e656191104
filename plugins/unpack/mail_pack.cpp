// The mail pack: a message file as a container of its attachments and uuencoded blocks. Every call
// opens the message itself and keeps nothing afterwards; a member's name carries the message's
// size, so a message that changed since it was listed is refused (1006). Deletion and repair
// change the file in place without changing its size: the new bytes are made in memory, checked
// to fit, and written in one piece.
#include <cstring>
#include <filesystem>

#include "platform/win/find_data.h"
#include "platform/win/win_error.h"
#include "plugins/unpack/mail_codecs.h"
#include "plugins/unpack/mail_parser.h"
#include "plugins/unpack/member_names.h"
#include "plugins/unpack/pack.h"
#include "plugins/unpack/unpack_limits.h"

namespace unpack {
namespace {

constexpr char kBase64Stub[] = "AA==\r\n";
constexpr char kUuStub[] = "begin 600 x\r\n!`P``\r\n'\r\nend\r\n";
constexpr char kUuBegin[] = "begin 600 x\r\n";
constexpr char kUuEnd[] = "end\r\n";

u32 errorOr(u32 fallback) {
  u32 e = plat::getLastError();
  return e ? e : fallback;
}

struct MemberRef {
  std::string container;
  MailMemberRef mail;
};

bool parseMember(const char* virtualName, i32 memberOffset, MemberRef& out) {
  std::string_view container, part;
  if (!splitVirtualName(virtualName, memberOffset, container, part)) return false;
  if (!parseMailMemberName(part, out.mail)) return false;
  out.container.assign(container);
  return true;
}

u32 list(const char* container, size_t nameMax, MemberFoundCallback callback, void* user1,
         void* user2, u32 pass1, u32 pass2) {
  plat::File file;
  plat::setLastError(0);
  if (!container || file.openExisting(container, false) != 0) return errorOr(5);
  FileSource source(file);
  const u64 size = source.size();
  return listMailMembers(source, [&](const MailMember& m) {
    plat::FindData record;
    std::memset(&record, 0, sizeof record);
    const std::string name =
        mailMemberName(MailMemberRef{size, m.offset, m.uuencoded}, m.fileName, nameMax);
    std::memcpy(record.fileName, name.data(), std::min(name.size(), sizeof record.fileName - 1));
    // The listing always runs to its end, whatever the callback answers.
    callback(user1, user2, container, &record, pass1, pass2, PACK_MIME, 0, 0, 0);
  });
}

u32 packFindNames(const char* container, u32, MemberFoundCallback callback, void* user1,
                  void* user2, u32 pass1, u32 pass2) {
  return list(container, kMemberNameMax, callback, user1, user2, pass1, pass2);
}

bool recognised(const ByteSource& source, const char*) { return looksLikeMail(source); }

bool packIsPacked(int handle, const char*) {
  if (handle < 0) return false;
  const plat::File file = plat::File::borrow(handle);
  return looksLikeMail(FileSource(file));
}

u32 packUnpackFile(const char* target, char* virtualName, i32 memberOffset, u64* size, u32) {
  MemberRef ref;
  if (!parseMember(virtualName, memberOffset, ref) || !target) return kMailFileInvalid;
  plat::File file;
  plat::setLastError(0);
  if (file.openExisting(ref.container, false) != 0) return errorOr(kMailFileInvalid);
  plat::File out;
  if (u32 rc = out.createForWriting(target)) return rc;
  u32 rc = kMailFileInvalid;
  FileSink sink(out, kMaxMemberBytes, RC_UNPACK_FAILED);
  if (file.size() == ref.mail.containerSize) {
    rc = extractMailMember(FileSource(file), ref.mail.offset, ref.mail.uuencoded, sink);
    if (rc == 0) rc = sink.flush();
  }
  out.close();
  if (rc != 0) {
    std::error_code ec;
    std::filesystem::remove(target, ec);
    return rc;
  }
  if (size) *size = sink.written();
  return 0;
}

// Opens the message for an in-place change and finds the member's encoded text.
u32 openSpan(const MemberRef& ref, plat::File& file, MemberSpan& span) {
  plat::setLastError(0);
  if (file.openForUpdate(ref.container) != 0) return errorOr(kMailFileInvalid);
  if (file.size() != ref.mail.containerSize) return kMailFileInvalid;
  return findMemberSpan(FileSource(file), ref.mail.offset, ref.mail.uuencoded, span);
}

// Writes the new text of a member in one piece; when the write fails part-way, the old text is put
// back, so the message holds either the old member or the new one.
u32 rewrite(const plat::File& file, const MemberSpan& span, const std::string& text) {
  std::string old(text.size(), '\0');
  if (file.readAt(span.start, old.data(), old.size()) != 0) return RC_ARCHIVE_WRITE;
  u32 rc = file.writeAt(span.start, text.data(), text.size());
  if (rc != 0) {
    file.writeAt(span.start, old.data(), old.size());
    return rc;
  }
  return file.sync();
}

u32 packDeleteFile(const char* virtualName, i32 memberOffset, u32) {
  MemberRef ref;
  if (!parseMember(virtualName, memberOffset, ref)) return kMailFileInvalid;
  plat::File file;
  MemberSpan span;
  if (u32 rc = openSpan(ref, file, span)) return rc;
  const u64 length = span.end - span.start;
  if (length > kMaxMemberBytes) return RC_ARCHIVE_WRITE;
  std::string stub;
  if (!ref.mail.uuencoded) {
    switch (span.encoding) {
      case kEncodingBase64:
        stub = kBase64Stub;
        break;
      case kEncodingUuencode:
        stub = kUuStub;
        break;
      case kEncodingNone:
      case kEncodingQuotedPrintable:
        break;
      default:
        return RC_NOT_FOR_MEMBER;
    }
  }
  // A body too short for the stub cannot be replaced without moving the text after it.
  if (length < stub.size()) return RC_ARCHIVE_WRITE;
  return rewrite(file, span, stub + blanking(static_cast<size_t>(length) - stub.size()));
}

u32 packPackFile(const char* source, char* virtualName, i32 memberOffset) {
  MemberRef ref;
  if (!parseMember(virtualName, memberOffset, ref) || !source) return kMailFileInvalid;
  if (ref.mail.uuencoded) return RC_NOT_FOR_MEMBER;
  plat::File file;
  MemberSpan span;
  if (u32 rc = openSpan(ref, file, span)) return rc;
  if (span.encoding != kEncodingBase64 && span.encoding != kEncodingUuencode)
    return RC_NOT_FOR_MEMBER;
  const u64 length = span.end - span.start;
  plat::File in;
  plat::setLastError(0);
  if (in.openExisting(source, false) != 0) return errorOr(5);
  const u64 inSize = in.size();
  const bool base64 = span.encoding == kEncodingBase64;
  const u64 room = base64 ? length : (length >= 18 ? length - 18 : 0);
  // A cleaned file that does not fit is refused rather than cut short.
  if ((base64 ? base64LinesSize(inSize) : uuLinesSize(inSize)) > room || (!base64 && length < 18) ||
      length > kMaxMemberBytes)
    return RC_ARCHIVE_WRITE;
  std::string data(static_cast<size_t>(inSize), '\0');
  if (in.readAt(0, data.data(), data.size()) != 0) return errorOr(5);
  std::string encoded = base64 ? encodeBase64Lines(data) : kUuBegin + encodeUuLines(data) + kUuEnd;
  std::string text = blanking(static_cast<size_t>(length));
  text.replace(0, encoded.size(), encoded);
  return rewrite(file, span, text);
}

}  // namespace

const BuiltinPack& mailPack() {
  static const BuiltinPack pack = filePack(packIsPacked, packFindNames, packUnpackFile,
                                           packDeleteFile, packPackFile, list, recognised);
  return pack;
}

}  // namespace unpack
