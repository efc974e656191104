// The resident monitor's module (Qnrx32.so from the program folder) with its nine entry points.
// Calls reach the module only while it is loaded: they share it, loading and freeing it waits for
// them. A call while it is not loaded answers 50.
#pragma once
#include <functional>
#include <string>

#include "platform/win/types.h"

namespace qn::engine {

// The server's check of a login to the monitor's TCP endpoint: names, password digest and the
// peer's IPv4 address (in_addr.s_addr; 0 for a local peer). 0 accepted, else the refusal.
using ResidentLoginCheck =
    std::function<u32(const char* user, const char* group, const u8* digest, u32 peerAddress)>;

// The server's own feed of a task (session, task, object name, tag, the file open or -1): 0 when
// the object was taken, else the feed's refusal. Its results reach the monitor through
// localResults().
using ResidentFeed =
    std::function<u32(u32 session, u32 task, const std::string& name, u32 tag, int fd)>;
// Objects the interception layer checked for a task outside the server, counted in its run's
// statistics: 0 or the error.
using ResidentCount = std::function<u32(u32 session, u32 task, u32 objects, u64 bytes)>;

class ResidentModule {
 public:
  // Loads the module and binds its nine entry points, hands the login check to the module's
  // QnrxSetLoginCheck when it has one (without, the monitor serves no TCP) and the feed to its
  // QnrxSetServerFeed when it has one (without, the monitor feeds through QnLink), then QnrxStart
  // (null computer, 0, context). 0; 50 when an entry point is missing; the system error when it
  // cannot be loaded; QnrxStart's result otherwise. The module is freed on every failure.
  u32 start(const std::string& path, u32* context, ResidentLoginCheck loginCheck = nullptr,
            ResidentFeed feed = nullptr, ResidentCount count = nullptr);
  // QnrxStop and frees the module.
  void stop();

  u32 taskRun(u32 session, bool remote, u32 task, const std::string& name,
              const std::string& providers);
  u32 taskStop(u32 task);
  u32 taskPause(u32 task);
  u32 taskResume(u32 task);
  u32 providerStop(u32 provider, bool& pauseTask, u8 value);
  u32 providerPause(u32 provider, bool& pauseTask);
  u32 providerResume(u32 provider);
};

// The server's one module.
ResidentModule& residentModule();
// Qnrx32.so in the program folder.
std::string residentModulePath();

}  // namespace qn::engine
