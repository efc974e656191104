/*
 * Turns a binary log into readable text: it checks the header, then takes one framed record at a
 * time, unscrambles the body with the key from its frame and prints a numbered line with the
 * wrapped sentence below. LogDumpMain calls LogDumpOpen and then LogDumpRecords on the same
 * LogDump; the records are read from where the header read stopped, so this order is required.
 * formatPayload chooses the sentence by kind and returns an empty string for what it cannot
 * decode, which LogDumpFormatRecord replaces with a general "Unknown record" text.
 */
#include "maint/logdump/log_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "core/binlog.h"
#include "core/checksums.h"
#include "core/files.h"
#include "core/text_routines.h"
#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace qn::logdump {
namespace {

constexpr u32 kMaxBody = kLogBodyHead + kLogMaxPayload;  // 1040

// Body offsets of the record head.
constexpr u32 kOffType = 0, kOffTime = 4, kOffThread = 8, kOffKind = 12, kOffSize = 14;
// Offsets inside a kind-14 payload: the result, then the 308-byte command record.
constexpr u32 kCmdRecord = 4, kCmdTarget = kCmdRecord + 4, kCmdWord = kCmdRecord + 264;
// The target fills payload bytes 8 to 267 and ends exactly where the command word begins, at 268.
constexpr u32 kCmdTargetSize = 260;

template <class... Args>
std::string format(const char* fmt, Args... args) {
  return plat::formatString(kRecordTextMax, fmt, args...);
}

// The 24-character UTC date text ("Mon Dec 14 17:52:03 2026"), without a line end.
std::string utcDate(u32 seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return "?";
  // The day is padded to three places and so brings its own blank: second 0 gives "Thu Jan  1
  // 00:00:00 1970", and the text keeps its 24 characters.
  return format("%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

std::string systemText(u32 code) {
  char text[kLogTextMax] = {};
  aGetWin32ErrorString(code, text, sizeof text);
  return text;
}

// A text field from offset on, ending at its zero or at the end of the payload.
std::string textAt(const u8* p, u32 size, u32 offset, u32 limit = kLogMaxPayload) {
  // This test must come first: with an offset past the size, the unsigned subtraction below would
  // wrap to a huge length. A payload that ends right before its text gives an empty string.
  if (offset >= size) return {};
  u32 n = std::min(size - offset, limit);
  const char* s = reinterpret_cast<const char*>(p + offset);
  return std::string(s, strnlen(s, n));
}

// Each case checks the smallest payload size before it reads fixed fields; the text that follows
// them may be empty or lack its zero.
std::string formatPayload(u16 kind, const u8* p, u32 size) {
  switch (kind) {
    case BINLOG_KIND_LOG_INFO:
      return textAt(p, size, 0);
    case BINLOG_KIND_THREAD_INFO: {
      if (size < 1) return {};
      std::string name = textAt(p, size, 1);
      return p[0] ? format("Starting thread name is \"%s\".", name.c_str())
                  : format("Thread \"%s\" was stopped.", name.c_str());
    }
    case BINLOG_KIND_FILE_INFO: {
      if (size < 20) return {};
      u32 v[4];
      // The payload holds the file size at 0, four version words at 4, 8, 12 and 16, and the name
      // from 20 on. Each word carries two numbers, high half first: 0x00010002 prints as "1.2".
      for (int i = 0; i < 4; ++i) v[i] = plat::loadLe32(p + 4 + 4 * i);
      return format(
          "File \"%s\" size is %u bytes. File version is %u.%u.%u.%u and product version is "
          "%u.%u.%u.%u.",
          textAt(p, size, 20).c_str(), plat::loadLe32(p), v[0] >> 16, v[0] & 0xFFFF, v[1] >> 16,
          v[1] & 0xFFFF, v[2] >> 16, v[2] & 0xFFFF, v[3] >> 16, v[3] & 0xFFFF);
    }
    case BINLOG_KIND_FLAG_STATE:
      if (size < 1) return {};
      return format("%s value is %s", textAt(p, size, 1).c_str(), p[0] ? "true" : "false");
    case BINLOG_KIND_OPERATION_RESULT: {
      if (size < 4) return {};
      u32 rc = plat::loadLe32(p);
      return format("%s result is %u - %s", textAt(p, size, 4).c_str(), rc, systemText(rc).c_str());
    }
    case BINLOG_KIND_UPD_STRUCT: {
      if (size < 16) return {};
      // The three lowest bits are separate switches: 5 prints Automatic=1, Manual=0, Command
      // line=1.
      u32 bits = plat::loadLe32(p);
      return format("Automatic=%u, Manual=%u, Command line=%u, Interval=%u, Last Update in UTC=%s",
                    bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, plat::loadLe32(p + 4),
                    utcDate(plat::loadLe32(p + 8)).c_str());
    }
    case BINLOG_KIND_UPD_TYPE: {
      if (size < 4) return {};
      u32 mode = plat::loadLe32(p);
      if (mode == 1) return "qnRefresh is working in UPDATE mode";
      if (mode == 2) return "qnRefresh is working in INSTALL mode";
      return "qnRefresh can NOT recognize working mode";
    }
    case BINLOG_KIND_UPD_FOLDER: {
      if (size < 1) return {};
      const char* what = p[0] == 1   ? "Source address"
                         : p[0] == 2 ? "Working folder"
                         : p[0] == 3 ? "Keep filename"
                                     : "Unknown ID";
      return format("%s=%s", what, textAt(p, size, 1).c_str());
    }
    case BINLOG_KIND_UPD_PROTOCOL:
      if (size < 1) return {};
      return format("Using %s protocol to update process", p[0] == 0   ? "internet"
                                                           : p[0] == 1 ? "file sharing"
                                                                       : "unknown");
    case BINLOG_KIND_UPD_CMD: {
      // The whole record must be present, 4 + 308 = 312 bytes, which also covers the command word
      // read at 268.
      if (size < 4 + kUpdateCommandRecordSize) return {};
      u32 word = plat::loadLe32(p + kCmdWord);
      // The top bit asks for deletion and the other 31 bits select the command: 0x80000002 gives
      // "Delete registry" and the target. Command 1 ignores the bit.
      bool remove = word & 0x80000000u;
      std::string target = textAt(p, size, kCmdTarget, kCmdTargetSize);
      switch (word & 0x7FFFFFFFu) {
        case 0:
          return format("%s of %s", remove ? "Delete" : "Update", target.c_str());
        case 1:
          return format("Execute with parameters %s", target.c_str());
        case 2:
          return format("%s registry %s", remove ? "Delete" : "Set", target.c_str());
        case 3:
          return format("%s INI %s", remove ? "Delete" : "Set", target.c_str());
        default:
          return {};
      }
    }
    default:
      return {};
  }
}

// Compares against fixed characters because isspace is undefined for negative values, which log
// bytes above 0x7F become where char is signed.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

LogDump::~LogDump() {
  if (fd >= 0) ::close(fd);
}

std::string LogDumpFormatRecord(const u8* body, u32 size) {
  if (!body || size < kLogBodyHead) return {};
  u16 kind = plat::loadLe16(body + kOffKind);
  // Takes the smaller of the stored size and the bytes really present, for callers that have not
  // compared them: a stored size of 100 in a 26-byte body leaves 10.
  u32 payload = std::min<u32>(plat::loadLe16(body + kOffSize), size - kLogBodyHead);
  std::string text = formatPayload(kind, body + kLogBodyHead, payload);
  if (text.empty())
    text = format("Unknown record ID=%u. Dynamic data size=%u bytes", kind, payload);
  // A log text may fill the whole 1024-byte payload without a zero, one character more than the
  // limit.
  if (text.size() > kRecordTextMax) text.resize(kRecordTextMax);
  return text;
}

std::string LogDumpWrap(const std::string& indent, const std::string& text) {
  // An indent of 79 or more still leaves room for one character, so each pass moves forward and
  // the loop ends.
  const size_t room = indent.size() < kWrapWidth ? kWrapWidth - indent.size() : 1;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t rest = text.size() - pos;
    size_t lineEnd, next;
    if (rest <= room) {
      lineEnd = next = text.size();
    } else {
      size_t brk = room;
      while (brk > 0 && !isSpace(text[pos + brk - 1])) --brk;
      if (brk == 0) {
        // No blank within the room: the word is cut at the room's end.
        lineEnd = next = pos + room;
      } else {
        // brk counts up to and including the last blank within the room. With a 4-character indent
        // the room is 75; a blank at index 70 gives brk 71, so the line ends before the blank and
        // the next one starts after it.
        next = pos + brk;
        lineEnd = next - 1;
      }
    }
    while (lineEnd > pos && isSpace(text[lineEnd - 1])) --lineEnd;
    out += indent;
    out.append(text, pos, lineEnd - pos);
    out += '\n';
    pos = next;
  }
  out += '\n';
  return out;
}

u32 LogDumpOpen(LogDump& dump, const char* fileName) {
  if (!fileName) return plat::kErrInvalidParameter;
  std::fprintf(dump.out, "Using %s as input LOG file.\n", fileName);
  // The check's result is kept and not returned at once, because the stamp read below decides
  // whether the failure can be tolerated.
  u32 validity = aCheckDataFileValidity(fileName);
  dump.fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
  if (dump.fd < 0) return plat::lastErrorFromErrno();
  u8 head[kLogHeaderSize];
  if (u32 rc = aReadFile(dump.fd, head, 16, nullptr)) return rc;
  if (validity) {
    // Only a stamp that still holds the filler is accepted in spite of the failed check, as a log
    // that was not closed; another mismatch ends with the check's own code.
    if (std::memcmp(head, kLogStampFiller, 16) != 0) return validity;
    std::fprintf(dump.out, "Data file was not successfuly closed.\n");
  }
  if (u32 rc = aReadFile(dump.fd, head + 16, 4, nullptr)) return rc;
  std::fprintf(dump.out, "Log base UTC is %s\n", utcDate(plat::loadLe32(head + 16)).c_str());
  return 0;
}

u32 LogDumpRecords(LogDump& dump) {
  std::fprintf(dump.out, "Records:\n\n");
  u32 counter = 0;
  u8 body[kMaxBody];
  for (;;) {
    u8 frame[kLogRecordHead];
    u32 got = 0;
    if (u32 rc = aReadFile(dump.fd, frame, sizeof frame, &got)) return rc;
    if (got < sizeof frame) return 0;
    u16 key = plat::loadLe16(frame);
    u16 length = plat::loadLe16(frame + 2);
    // These bounds protect the read below: body holds 1040 bytes, and the head fields need at
    // least 16.
    if (length < kLogBodyHead || length > kMaxBody) return plat::kErrInvalidData;
    if (u32 rc = aReadFile(dump.fd, body, length, &got)) return rc;
    if (got < length) return 0;
    // The body's fields mean nothing until it is unscrambled, so the payload size can be compared
    // with the frame's length only after this call.
    aSimpleCipher(body, length, key);
    if (plat::loadLe16(body + kOffSize) > length - kLogBodyHead) return plat::kErrInvalidData;
    ++counter;
    // Built only to measure the number's width, so the sentence lines up behind it: " 12. " gives
    // an indent of five blanks.
    std::string head = format(" %u. ", counter);
    std::fprintf(dump.out, " %u. thread=%u time=%u type=%x\n", counter,
                 plat::loadLe32(body + kOffThread), plat::loadLe32(body + kOffTime),
                 plat::loadLe32(body + kOffType));
    std::string text =
        LogDumpWrap(std::string(head.size(), ' '), LogDumpFormatRecord(body, length));
    std::fwrite(text.data(), 1, text.size(), dump.out);
  }
}

u32 LogDumpMain(int argc, const char* const* argv, std::FILE* out) {
  std::fprintf(out, "Quarn32 Binary LOG File Interpreter\n%s\n\n", std::string(35, '-').c_str());
  // The destructor closes the file on every way out, also when opening succeeded but the header
  // was refused.
  LogDump dump;
  dump.out = out;
  u32 rc = argc < 2 ? plat::kErrInvalidParameter : LogDumpOpen(dump, argv[1]);
  if (!rc) rc = LogDumpRecords(dump);
  if (rc) std::fprintf(out, "Returned with error code %u - %s", rc, systemText(rc).c_str());
  std::fflush(out);
  return rc;
}

}  // namespace qn::logdump
