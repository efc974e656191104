// Library start-up and close: qncoreInitialize maps the configuration record (creating and filling
// it when it is the first in the computer) and sets up the process's services; qncoreClose undoes
// it. Both are use-counted per process and meant for the main thread.
#pragma once
#include "core/export.h"

// instance: unused; server: true only for the scanning server (its temp folder is emptied and the
// record's run-time bits cleared); callback: the server's message-posting routine or null.
// 0 or a Win32 error; nothing is left set up after a failure.
QN_API u32 qncoreInitialize(void* instance, bool server, void* callback);
// Always 0. server must be the value given to qncoreInitialize.
QN_API u32 qncoreClose(bool server);

namespace qn {

// The process's work times (seconds), written by the idle thread and orxWorkBit; null while QnCore
// is not initialised.
struct WorkRecord {
  u32 lastTrim = 0;
  u32 lastWork = 0;
};
WorkRecord* processWorkRecord();

}  // namespace qn
