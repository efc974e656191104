// QnTaskGen: builds the server's tasks file from a readable generator ini, one "Task%u" section
// per task. A task that cannot be written whole (an unknown action, a list or name that cannot
// be stored) stops the run with 87 and a line naming the task and the key; nothing is written.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "engine/tasks/property_block.h"
#include "platform/win/types.h"

namespace qn::taskgen {

struct TaskGenOptions {
  bool help = false;
  std::string language = "CZE";
  std::string iniFile;    // empty: "QnTaskGen.ini" in the program's folder
  std::string tasksFile;  // empty: "orx32c.dat" in the machine's data folder
};

// Only the named options are options: an absolute path also begins with '/'.
TaskGenOptions TaskGenParseArgs(int argc, const char* const* argv);

// Builds the property block of section "Task<index>". 0, or 87 with error naming the key.
u32 TaskGenBuildTask(const std::string& iniFile, u32 index, const std::string& language,
                     tasks::PropertyBlock& out, std::string& error);

// The folder that stands for the old default move folder "C:\Temp\".
std::string TaskGenQuarantineFolder();

// The whole run; the result is the exit code. Messages go to out (help) and err (failures).
u32 TaskGenMain(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace qn::taskgen
