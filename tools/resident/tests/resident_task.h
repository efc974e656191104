// The resident task "Resident" of a server a test or benchmark started (Administrator's password
// empty, see test_accounts.h): the standard provider over every local drive with the given monitor
// settings and, when given, the action for files found infected; and QnResi32 to start it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "outside/shared/file_actions.h"
#include "platform/win/spawn.h"
#include "protocol/qnrx_config.h"
#include "protocol/qnrx_config_codec.h"

namespace residenttest {

// A task's VirusAction property: the action's kind and its option bits.
inline std::string virusAction(u32 kind, u32 flags) {
  char action[49];
  std::snprintf(action, sizeof action, "%08X%08X%08X%08X%08X%08X", 0u, 0u, kind, flags, 0u, 0u);
  return action;
}

// Makes the task (its id in task); an empty action leaves the task's default. flagsFile: every
// file, no pack, unless a caller asks for others (the product's default adds the executables'
// pack).
inline void makeResidentTask(const qnrx::ConfigKeys& keys, u32& task,
                             const std::string& action = "",
                             const std::string& flagsFile = "00000001") {
  ASSERT_EQ(sclInitClient(nullptr, SCL_NO_SERVER_START, 30000), 0u);
  const u32 session = sclLogin(nullptr, "Administrator", nullptr, "", nullptr);
  ASSERT_NE(session, 0u);
  task = sclNewTask(session, 0);
  ASSERT_NE(task, 0u);
  ASSERT_EQ(sclLockTask(session, task, 1, 0), 0u);
  std::vector<std::pair<std::string, std::string>> props = {
      {"TaskName", "Resident"}, {"Uses_Qnrx", "STANDARD"}, {"FlagsArea", "80000000"},
      {"FlagsFile", flagsFile}, {"FlagsScan", "00000027"}, {"FlagsEngine", "00140000"}};
  if (!action.empty()) props.emplace_back("VirusAction", action);
  const auto pieces = qnrx::encodeStandardConfig(qnrx::buildStandardConfig(keys));
  for (size_t i = 0; i < pieces.size(); ++i)
    props.emplace_back("QNRX_STANDARD_CONFIG_" + std::to_string(i), pieces[i]);
  for (const auto& [name, value] : props)
    ASSERT_EQ(sclSetProperty(session, task, name.c_str(), value.c_str()), 0u) << name;
  ASSERT_EQ(sclFlushTask(session, task), 0u);
  ASSERT_EQ(sclLockTask(session, task, 0, 0), 0u);
  sclLogout(session);
  sclFreeClient(false);
}

// QnResi32 of the program folder with the given arguments; its exit code, -1 when it did not run.
inline int resi(const std::string& bin, std::vector<std::string> args) {
  args.insert(args.begin(), bin + "/QnResi32");
  pid_t pid = -1;
  if (plat::spawnProcess(args, {}, pid, "/dev/null")) return -1;
  u32 code = ~0u;
  return plat::waitProcess(pid, 120000, code) ? static_cast<int>(code) : -1;
}

}  // namespace residenttest
