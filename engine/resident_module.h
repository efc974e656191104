// The resident monitor's module (Qnrx32.so from the program folder) with its nine entry points.
// Calls reach the module only while it is loaded: they share it, loading and freeing it waits for
// them. A call while it is not loaded answers 50.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace qn::engine {

class ResidentModule {
 public:
  // Loads the module and binds its nine entry points, then QnrxStart (null computer, 0, context).
  // 0; 50 when an entry point is missing; the system error when it cannot be loaded; QnrxStart's
  // result otherwise. The module is freed on every failure.
  u32 start(const std::string& path, u32* context);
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
