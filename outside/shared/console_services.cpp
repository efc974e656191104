// What the consoles ask of the library besides their connections: a computer's integrity database
// built by the builder program, and the guard of the task the simple console runs as its resident
// one.
#include <filesystem>
#include <string>
#include <vector>

#include "core/folders.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/win/spawn.h"
#include "platform/win/text.h"
#include "protocol/result_codes.h"

namespace {

constexpr u32 kResidentTaskQuestion = 22406;  // "Change resident task?\t..."

std::string dotted(u32 address) {
  const auto* a = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

}  // namespace

QN_API u32 comCreateDatabase(_SComputer* server) {
  std::vector<std::string> argv = {
      (std::filesystem::path(orxGetROFolder()) / "QnIntegBuild").string()};
  if (server != nullptr) {
    comLockServers(1);
    const bool local = (server->flags & COMPUTER_LOCAL) != 0 || server->address == 0;
    const std::string name = server->address != 0 ? dotted(server->address) : server->name;
    comLockServers(0);
    // The builder takes the remote server as its one argument; none builds on the local one.
    if (!local) argv.push_back(name);
  }
  return plat::spawnDetached(argv);
}

QN_API u32 comCheckSimpleResTask(const char* name, void* owner) {
  if (name == nullptr || *name == '\0' || g_pConfigData == nullptr) return 0;
  const std::string resident = g_pConfigData->GetString(ConfigText::kResidentTask);
  if (resident.empty() || !plat::asciiIEquals(resident, name)) return 0;
  return Confirm(kResidentTaskQuestion, owner, nullptr) == 6 ? 0 : ERROR_QN_CANCELLED;
}
