// The module's inside for its exports and its tests: the style choice, the dialog of a style and
// the run of one request over a host.
#pragma once
#include <memory>

#include "ui/tasksetup/task_dialogs.h"

class CLog;
namespace plat::ui {
class ResourceChain;
}

namespace tasksetup {

enum class DialogStyle { kTree, kTabs, kWizard };

// By the settings record's dialog word: one pair of bits for a new ordinary task, one for the rest.
DialogStyle chooseStyle(const SConfigurationData& request, u32 dialogWord);
std::unique_ptr<TaskDialog> makeDialog(DialogStyle style, TaskConfig& config, QWidget* owner);
// Opens the task, runs the dialog modally and saves it after OK; the event goes to log.
u32 runConfig(TaskHost& host, SConfigurationData* request, CLog* log);

u32 moduleUseCount();
plat::ui::ResourceChain& moduleChain();

}  // namespace tasksetup
