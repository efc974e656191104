// System tests and facts read from the configuration record (false, empty or null while QnCore is
// not initialised), and the expansion of the suite's symbolic folder prefixes.
#pragma once
#include "core/export.h"
#include "core/server_cfg.h"

QN_API bool aIsOSAdmin();
QN_API bool aIsWin4();
QN_API bool aIsNTValidSP();
QN_API bool aIsOrx();
QN_API bool aIsNT();
QN_API bool aIs95();
QN_API bool aIs98();
QN_API bool aIsNTServer();
QN_API bool aIs95OSR2();
QN_API bool aIsNT2000();
QN_API bool aIs98SE();
// The texts come as copies that stay valid on the calling thread until its next call.
QN_API const char* aGetNetDomain();
QN_API const char* aGetNetUser();
QN_API const char* aGetComputer();
QN_API const WinTimeZoneInformation* aGetTimeZoneInfo();

// out (260 characters) receives path with a leading "ro\", "rw\", "sys\", "win\" or "tmp\" (any
// case) replaced by the program, data, system ("/usr/lib"), Windows ("/etc") or temp folder; the
// rest of the path follows with '/' separators; result 0, or the temp folder's error. Any other
// path has its $VAR, ${VAR} and %VAR% references expanded; the result is then the expansion's
// length (above 259 when it was cut to fit).
QN_API u32 aExpandSymbolicPath(char* out, const char* path);
