// QnLogDump: turns one binary log into text. The reader trusts nothing in the file: every
// length is checked against the record and the kind's payload before a field is read.
#pragma once
#include <cstdio>
#include <string>

#include "platform/win/types.h"

namespace qn::logdump {

inline constexpr u32 kWrapWidth = 79;
inline constexpr u32 kRecordTextMax = 1023;

// An open log: the file and where the output goes.
struct LogDump {
  std::FILE* out = nullptr;
  int fd = -1;
  ~LogDump();
};

// The whole run: heading, open, records, error line. The result is the exit code.
u32 LogDumpMain(int argc, const char* const* argv, std::FILE* out);
// Prints the input line, checks the stamp and reads the header. 0 or the error.
u32 LogDumpOpen(LogDump& dump, const char* fileName);
// Prints every record up to the end of the file. 0 at the end (also inside a record cut short);
// 13 for a record whose length or payload does not fit its frame; else the read error.
u32 LogDumpRecords(LogDump& dump);
// The sentence for one unscrambled record body (16-byte head and payload); size is checked.
std::string LogDumpFormatRecord(const u8* body, u32 size);
// The text under the indent in lines of at most 79 characters, then an empty line.
std::string LogDumpWrap(const std::string& indent, const std::string& text);

}  // namespace qn::logdump
