// Starting the scanning server and asking it (and its clients) to stop, the server's message loop
// with its idle thread, the stamp files that date a data file, and the work mark that postpones
// idle work. Requests travel through bits of the shared configuration record, which the server
// polls; a server runs while its event "q32Engin.evt" exists.
#pragma once
#include <ctime>
#include <functional>
#include <string>

#include "core/export.h"
#include "platform/win/msg_queue.h"

// Stands in for the server's hidden window: messages of the loop's thread go to proc.
struct QnMessageWindow {
  void (*proc)(void* context, const plat::ThreadMessage& message);
  void* context;
};

// 0 when the server runs (already or within three tries), 1460 when it did not come up, else the
// error of the last try's start.
QN_API u32 orxStartServer();
// 0 when the stop was requested or no server runs; 5 while clients stay connected (at once without
// wait, else after timeoutMs; 0xFFFFFFFF waits without limit).
QN_API u32 orxStopServer(bool wait, u32 timeoutMs);
// Asks the client programs to end (when a server runs); always 0.
QN_API u32 orxStopClients();
// Marks the process busy now: postpones the next working-set trim and idle callback.
QN_API void orxWorkBit();
// Runs the calling thread's message loop until WM_QUIT with the idle thread alongside; the idle
// callback runs about every 15 s. Returns the result of ending the idle thread.
QN_API u32 orxEnterIdleLoop(void (*callback)(), QnMessageWindow* window);
// Writes the 20-byte stamp file of dataFileName: validity stamp and *time (now when null).
QN_API u32 orxCreateStampFile(const char* dataFileName, const time_t* time);

namespace qn {

// Waits and periods of the start, stop and idle paths; tests shorten them.
struct ServerControlTimings {
  u32 startPollMs = 200;         // polling for the server's event
  u32 startSettleMs = 1000;      // after the event was seen
  u32 stopStepMs = 250;          // polling the client count
  u32 idleCallbackPeriodS = 15;  // idle callback at most this often
  u32 idlePauseMs = 0;           // pause of the idle thread; 0: the record's dwIdleProcessCheck
  std::function<u32()> now;      // seconds clock of the idle thread; empty: time()
  std::string serverProgram;     // empty: "QnEngine" of the program folder
};
void setServerControlTimings(const ServerControlTimings* timings);  // nullptr: the defaults

// The stamp file name of a data file: its name cut at the last '.' of its last part, then "." and
// the record's stamp file type ("tm" by default).
std::string stampFileName(const std::string& dataFileName);

}  // namespace qn
