// A second client of a test's QnEngine, in a process of its own with its own login: makes a task
// ("new NAME", prints its handle) or renames one ("rename HANDLE NAME"). Exit status 0 on success.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/sync/qnsynclink.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string verb = argv[1];
  if (sclInitLibrary(false) != 0 || sclInitClient(nullptr, SCL_NO_SERVER_START, 20000) != 0)
    return 3;
  const u32 session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr);
  if (session == 0) return 4;
  u32 handle = 0;
  const char* name = nullptr;
  if (verb == "new") {
    handle = sclNewTask(session, 0);
    name = argv[2];
  } else if (verb == "rename" && argc >= 4) {
    handle = static_cast<u32>(std::strtoul(argv[2], nullptr, 10));
    name = argv[3];
  }
  int rc = 5;
  if (handle != 0 && sclLockTask(session, handle, 1, 0) == 0) {
    rc = sclSetProperty(session, handle, "TaskName", name) == 0 ? 0 : 6;
    if (sclLockTask(session, handle, 0, 0) != 0 && rc == 0) rc = 7;
  }
  if (rc == 0) std::printf("%u\n", handle);
  sclLogout(session);
  sclFreeClient(false);
  sclFreeLibrary();
  return rc;
}
