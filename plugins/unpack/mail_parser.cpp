#include "plugins/unpack/mail_parser.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/win/text.h"
#include "plugins/unpack/line_reader.h"
#include "plugins/unpack/mail_codecs.h"

namespace unpack {
namespace {

// Boundaries of inner multiparts are followed as deep as this; deeper ones are not looked into.
constexpr size_t kMaxMultipartDepth = 8;

enum class PartType { None, Application, Multipart, Other };

// One header line, joined across lines that end in ';'.
struct HeaderLine {
  u64 offset = 0;
  std::string text;  // with the last joined line's break
  size_t breakLen = 0;
  bool blank() const { return breakLen > 0 && text.size() == breakLen; }
};

enum class ReadResult { Line, End, JoinedAtEnd };

ReadResult readHeaderLine(LineReader& reader, HeaderLine& out) {
  Line line;
  if (!reader.next(line)) return ReadResult::End;
  out.offset = line.offset;
  out.text.assign(line.text);
  out.breakLen = line.breakLen;
  for (;;) {
    const size_t contentLen = out.text.size() - out.breakLen;
    if (contentLen == 0 || out.text[contentLen - 1] != ';' || contentLen >= kJoinedLineMax) break;
    if (!reader.next(line)) return ReadResult::JoinedAtEnd;
    out.text.resize(contentLen);
    const size_t room = kJoinedLineMax - contentLen;
    if (line.text.size() <= room) {
      out.text.append(line.text);
      out.breakLen = line.breakLen;
    } else {
      out.text.append(line.text.substr(0, room));
      out.breakLen = 0;
    }
  }
  return ReadResult::Line;
}

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// What the headers of the message or of one part say.
struct Headers {
  bool recognised = false;
  PartType type = PartType::None;
  bool message = false;  // message/rfc822: the body is a whole message with headers of its own
  std::string boundary;  // "--" and the value, for a multipart type
  bool attachment = false;
  std::string fileName;
  u32 encoding = kEncodingNone;
};

std::string boundaryOf(std::string_view original, size_t valueAt) {
  size_t i = valueAt;
  while (i < original.size() && (original[i] == ' ' || original[i] == '\t')) ++i;
  size_t end;
  if (i < original.size() && original[i] == '"') {
    ++i;
    end = original.find('"', i);
    if (end == std::string_view::npos) end = original.size();
  } else {
    end = i;
    while (end < original.size() && original[end] != ' ' && original[end] != '\t' &&
           original[end] != ';' && original[end] != '\r' && original[end] != '\n')
      ++end;
  }
  std::string_view value = original.substr(i, end - i);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  return "--" + std::string(value);
}

std::string fileNameOf(std::string_view upper, size_t at) {
  while (at < upper.size() &&
         (upper[at] == ' ' || upper[at] == '\t' || upper[at] == '"' || upper[at] == '='))
    ++at;
  size_t end = at;
  while (end < upper.size() && upper[end] != ' ' && upper[end] != '\t' && upper[end] != '"' &&
         upper[end] != '\r' && upper[end] != '\n' && upper[end] != '\0')
    ++end;
  std::string name(upper.substr(at, end - at));
  return name.empty() ? "BadName" : name;
}

u32 encodingOf(std::string_view upper) {
  if (contains(upper, "BASE64")) return kEncodingBase64;
  if (contains(upper, "QUOTED-PRINTABLE")) return kEncodingQuotedPrintable;
  if (contains(upper, "8BIT") || contains(upper, "7BIT") || contains(upper, "BINARY"))
    return kEncodingNone;
  if (contains(upper, "UUENCODE")) return kEncodingUuencode;
  return kEncodingUnsupported;
}

void examineHeader(std::string_view original, Headers& h) {
  const std::string upper = plat::asciiUpper(original);
  if (startsWith(upper, "CONTENT-TYPE:")) {
    h.recognised = true;
    const size_t b = upper.find("BOUNDARY=");
    if (contains(upper, "APPLICATION")) {
      h.type = PartType::Application;
    } else if (contains(upper, "MULTIPART") && b != std::string::npos) {
      h.type = PartType::Multipart;
      h.boundary = boundaryOf(original, b + 9);
    } else {
      h.type = PartType::Other;
      h.message = contains(upper, "MESSAGE/RFC822");
    }
  } else if (startsWith(upper, "CONTENT-DISPOSITION:")) {
    h.recognised = true;
    h.attachment = contains(upper, "ATTACHMENT");
    const size_t f = upper.find("FILENAME");
    if (f != std::string::npos) h.fileName = fileNameOf(upper, f + 8);
  } else if (startsWith(upper, "MIME-VERSION:")) {
    // Mailers put this line after the disposition of a part too; it leaves the mark alone.
    h.recognised = true;
  } else if (startsWith(upper, "CONTENT-TRANSFER-ENCODING:")) {
    h.recognised = true;
    h.encoding = encodingOf(upper);
  }
}

// Reads headers up to the blank line that ends them. End: the source ended first.
ReadResult readHeaders(LineReader& reader, Headers& h) {
  HeaderLine line;
  for (;;) {
    ReadResult r = readHeaderLine(reader, line);
    if (r != ReadResult::Line) return r;
    if (line.blank()) return ReadResult::Line;
    examineHeader(line.text, h);
  }
}

// A member's part from its first line: the boundary (when the line is one) and the headers.
ReadResult readPartHeaders(LineReader& reader, const Line& first, std::string& boundary,
                           Headers& h) {
  if (startsWith(first.text, "--"))
    boundary.assign(first.content());
  else
    examineHeader(first.text, h);
  return readHeaders(reader, h);
}

void searchUuencoded(LineReader& reader, const std::function<void(const MailMember&)>& report) {
  Line line;
  while (reader.next(line)) {
    std::string_view t = line.text;
    if (t.size() < 10 || !plat::asciiIStartsWith(t, "BEGIN ") || t[9] != ' ') continue;
    if (!(isdigit(static_cast<unsigned char>(t[6])) && isdigit(static_cast<unsigned char>(t[7])) &&
          isdigit(static_cast<unsigned char>(t[8]))))
      continue;
    size_t at = 10;
    while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '*' || t[at] == '?')) ++at;
    size_t end = at;
    while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != '\r' && t[end] != '\n' &&
           t[end] != '\0')
      ++end;
    MailMember m;
    m.offset = line.offset;
    m.uuencoded = true;
    m.fileName = end > at ? std::string(t.substr(at, end - at)) : "BadName";
    report(m);
  }
}

// The bytes of a source up to an end: one message of an mailbox file, with the offsets of the
// whole file.
class PrefixSource final : public ByteSource {
 public:
  PrefixSource(const ByteSource& whole, u64 end)
      : whole_(whole), end_(std::min(end, whole.size())) {}
  u64 size() const override { return end_; }
  size_t readAt(u64 offset, char* buffer, size_t n) const override {
    if (offset >= end_) return 0;
    return whole_.readAt(offset, buffer, static_cast<size_t>(std::min<u64>(n, end_ - offset)));
  }

 private:
  const ByteSource& whole_;
  u64 end_;
};

bool mboxSeparator(std::string_view line) { return startsWith(line, "From "); }

// Where each message of a file begins: an mbox file (its first line "From ...") holds messages
// one after another, each opened by a "From " line after a blank one; any other file is one
// message from offset 0.
std::vector<u64> messageStarts(const ByteSource& source) {
  std::vector<u64> starts{0};
  LineReader reader(source, 0, kTextLineMax);
  Line line;
  if (!reader.next(line) || !mboxSeparator(line.text)) return starts;
  bool afterBlank = false;
  while (reader.next(line)) {
    if (afterBlank && mboxSeparator(line.text)) starts.push_back(line.offset);
    afterBlank = line.blank();
  }
  return starts;
}

// The end of the message that holds `offset`: the blank line before the next mbox separator, or
// the end of the source.
u64 messageEnd(const ByteSource& source, u64 offset) {
  const std::vector<u64> starts = messageStarts(source);
  for (u64 start : starts)
    if (start > offset) {
      LineReader reader(source, offset, kTextLineMax);
      Line line;
      u64 blankAt = start;
      while (reader.next(line) && line.offset < start)
        if (line.blank()) blankAt = line.offset;
      return blankAt;
    }
  return source.size();
}

// Index of the innermost boundary that begins the line, or -1.
int boundaryLevel(std::string_view line, const std::vector<std::string>& boundaries) {
  for (size_t i = boundaries.size(); i-- > 0;)
    if (startsWith(line, boundaries[i])) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool looksLikeMail(const ByteSource& source) {
  static constexpr std::string_view kNames[] = {
      "RECEIVED:", "FROM:", "TO:", "SUBJECT:", "MIME-VERSION:", "CONTENT-"};
  LineReader reader(source, 0, kTextLineMax);
  Line line;
  for (int i = 0; i < 30 && reader.next(line); ++i)
    for (std::string_view name : kNames)
      if (plat::asciiIStartsWith(line.text, name)) return true;
  return false;
}

namespace {

// The members of one message that begins at `start`.
u32 listMessage(const ByteSource& source, u64 start,
                const std::function<void(const MailMember&)>& report) {
  LineReader reader(source, start, kTextLineMax);
  Line line;
  Headers top;
  ReadResult r = readHeaders(reader, top);
  if (r == ReadResult::JoinedAtEnd) return 5;
  if (r == ReadResult::End) return 0;
  if (!top.recognised) {
    searchUuencoded(reader, report);
    return 0;
  }
  if (top.type == PartType::Application) {
    report(MailMember{start, false, top.fileName.empty() ? "BadName" : top.fileName});
    return 0;
  }
  if (top.type != PartType::Multipart) return 0;

  std::vector<std::string> boundaries{top.boundary};
  while (reader.next(line)) {
    const int level = boundaryLevel(line.text, boundaries);
    if (level < 0) continue;
    std::string_view rest = line.text.substr(boundaries[static_cast<size_t>(level)].size());
    if (startsWith(rest, "--")) {  // closing boundary of that level
      boundaries.resize(static_cast<size_t>(level));
      if (boundaries.empty()) return 0;
      continue;
    }
    boundaries.resize(static_cast<size_t>(level) + 1);
    const u64 partOffset = line.offset;
    Headers part;
    r = readHeaders(reader, part);
    if (r == ReadResult::JoinedAtEnd) return 5;
    if (r == ReadResult::End) return 0;
    if (part.message && !part.attachment) {
      // A message inside the message: its own headers follow, and its parts are looked into.
      part = Headers{};
      r = readHeaders(reader, part);
      if (r == ReadResult::JoinedAtEnd) return 5;
      if (r == ReadResult::End) return 0;
    }
    if (part.type == PartType::Multipart) {
      if (boundaries.size() < kMaxMultipartDepth && part.boundary.size() > 2)
        boundaries.push_back(part.boundary);
      continue;
    }
    if (part.attachment || part.type == PartType::Application)
      report(MailMember{partOffset, false, part.fileName.empty() ? "BadName" : part.fileName});
  }
  return 0;
}

}  // namespace

u32 listMailMembers(const ByteSource& source,
                    const std::function<void(const MailMember&)>& report) {
  {
    LineReader reader(source, 0, kTextLineMax);
    Line line;
    if (!reader.next(line)) return 5;
  }
  // The first line counts as a header too: mailers begin messages with Content-Type as well.
  const std::vector<u64> starts = messageStarts(source);
  for (size_t i = 0; i < starts.size(); ++i) {
    const PrefixSource message(source, i + 1 < starts.size() ? starts[i + 1] : source.size());
    const u32 rc = listMessage(message, starts[i], report);
    // A later message that cannot be read to its end spoils none of the others.
    if (rc != 0 && starts.size() == 1) return rc;
  }
  return 0;
}

u32 extractMailMember(const ByteSource& source, u64 offset, bool uuencoded, ByteSink& sink) {
  LineReader reader(source, offset, kTextLineMax);
  Line line;
  if (!reader.next(line)) return kMailFileInvalid;
  if (uuencoded) {
    if (!plat::asciiIStartsWith(line.text, "begin ")) return kMailFileInvalid;
    reader.seek(offset);
    return decodeUu(reader, sink);
  }
  std::string boundary;
  Headers h;
  ReadResult r = readPartHeaders(reader, line, boundary, h);
  if (r == ReadResult::JoinedAtEnd) return kMailJoinedAtEnd;
  if (r == ReadResult::End) return kMailFileInvalid;
  switch (h.encoding) {
    case kEncodingBase64:
      return decodeBase64(reader, sink);
    case kEncodingUuencode:
      return decodeUu(reader, sink);
    case kEncodingNone:
    case kEncodingQuotedPrintable:
      break;
    default:
      return kMailNotForMember;
  }
  const bool qp = h.encoding == kEncodingQuotedPrintable;
  bool breakBefore = false;
  std::string out;
  while (reader.next(line)) {
    if (!boundary.empty() && startsWith(line.text, boundary))
      return sink.write(out.data(), out.size());
    if (breakBefore) out += "\r\n";
    if (qp) {
      breakBefore = decodeQpLine(line.text, out);
    } else {
      out.append(line.content());
      breakBefore = line.breakLen > 0;
    }
    if (out.size() > 4086) {
      if (u32 rc = sink.write(out.data(), out.size())) return rc;
      out.clear();
    }
  }
  return kMailFileInvalid;
}

u32 findMemberSpan(const ByteSource& source, u64 offset, bool uuencoded, MemberSpan& out) {
  out = MemberSpan{};
  LineReader reader(source, offset, kTextLineMax);
  Line line;
  if (!reader.next(line)) return kMailFileInvalid;
  if (uuencoded) {
    if (!plat::asciiIStartsWith(line.text, "begin ")) return kMailFileInvalid;
    while (reader.next(line)) {
      if (plat::asciiIStartsWith(line.text, "end")) {
        out = MemberSpan{offset, line.offset + line.text.size(), kEncodingUuencode};
        return 0;
      }
    }
    return kMailFileInvalid;
  }
  std::string boundary;
  Headers h;
  if (readPartHeaders(reader, line, boundary, h) != ReadResult::Line) return kMailFileInvalid;
  out.start = reader.position();
  out.encoding = h.encoding;
  const u64 size = source.size();
  if (boundary.empty()) {
    // The body runs to the end of its message: in an mbox file, up to the next message.
    // A message stored with its SMTP end mark keeps the mark.
    out.end = messageEnd(source, offset);
    if (out.end < size) {
      if (out.end < out.start) out.end = out.start;
      return 0;
    }
    char tail[5] = {};
    const size_t n = size >= 5 ? source.readAt(size - 5, tail, 5) : 0;
    const std::string_view t(tail, n);
    if (t == "\r\n.\r\n")
      out.end -= 5;
    else if (n == 5 && t.substr(2) == "\n.\n")
      out.end -= 3;
  } else {
    size_t prevBreak = 0;
    bool found = false;
    while (reader.next(line)) {
      if (startsWith(line.text, boundary)) {
        out.end = line.offset - std::min<u64>(prevBreak, line.offset);
        found = true;
        break;
      }
      prevBreak = line.breakLen;
    }
    if (!found) out.end = size - std::min<u64>(prevBreak, size);
  }
  if (out.end < out.start) out.end = out.start;
  return 0;
}

}  // namespace unpack
