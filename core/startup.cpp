/*
 * Brings the library's per-process state up and down behind a use count. The first successful
 * qncoreInitialize opens the shared record, then creates the thread registry and the work record;
 * later calls add to the count. qncoreClose takes one off, and the call that reaches zero releases
 * these again, with the shared record last. A server also empties the temp folder at both ends.
 */
#include "core/startup.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "core/files.h"
#include "core/folders.h"
#include "core/ini.h"
#include "core/initlog.h"
#include "core/server_cfg.h"
#include "core/system_facts.h"
#include "core/temp_files.h"
#include "core/threads.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/win_error.h"

namespace {

u32 gUseCount = 0;
std::unique_ptr<qn::WorkRecord> gWork;

// Removes the files an earlier server run left in the suite's temp folder.
void emptyTempFolder() {
  // create is false, so a missing folder is not made just to be deleted, and a folder that fails
  // the ownership check is left alone.
  char folder[260] = {};
  if (aCreateTempPath(folder, false) == plat::kErrSuccess && folder[0]) aDeletePath(folder);
}

void releaseCopyRoutine() { ReleaseCopyRoutine(); }

}  // namespace

namespace qn {
WorkRecord* processWorkRecord() { return gWork.get(); }
}  // namespace qn

u32 qncoreInitialize(void* /*instance*/, bool server, void* /*callback*/) {
  if (gUseCount > 0) {
    // server is ignored here, as the first call settled the set-up. Two starts and one close leave
    // the count at 1 and everything in place.
    ++gUseCount;
    return plat::kErrSuccess;
  }
  // A client that passed over the directory the environment named says so, as the server does:
  // the server it reaches is the one of the other folder.
  if (!server)
    if (const std::string note = plat::runtimeDirectoryNote(); !note.empty())
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, note.c_str());
  try {
    u32 rc = qn::openServerCfg(server, qn::processRunFromCD(), qn::iniSettings(),
                               qn::hostSystemFacts(), qn::iniCiphered());
    if (rc != plat::kErrSuccess) return rc;
    if (server) emptyTempFolder();
    rc = CreateThreadRegistry();
    if (rc != plat::kErrSuccess) {
      releaseCopyRoutine();
      qn::closeServerCfg();
      return rc;
    }
    gWork.reset(new (std::nothrow) qn::WorkRecord());
    if (!gWork) {
      FreeThreadRegistry();
      releaseCopyRoutine();
      qn::closeServerCfg();
      return plat::kErrNotEnoughMemory;
    }
    // Reads globalServerCfg, so it must follow openServerCfg.
    if (server && qnscfgIsFlags(SrvFlag::UseInitLog))
      qnscfgWriteInitFile(INITLOG_FULL_ID, globalServerCfg->szNetDomain, globalServerCfg->szNetUser,
                          globalServerCfg->szComputer);
  } catch (const std::bad_alloc&) {
    qn::closeServerCfg();
    return plat::kErrNotEnoughMemory;
  } catch (...) {
    qn::closeServerCfg();
    return plat::kErrGenFailure;
  }
  ++gUseCount;
  return plat::kErrSuccess;
}

u32 qncoreClose(bool server) {
  // An extra close stops here; decrementing 0 would wrap the unsigned count to 4294967295.
  if (gUseCount == 0) return plat::kErrSuccess;
  if (--gUseCount > 0) return plat::kErrSuccess;
  gWork.reset();
  FreeThreadRegistry();
  releaseCopyRoutine();
  if (server) emptyTempFolder();
  qn::closeServerCfg();
  return plat::kErrSuccess;
}
