/*
 * Drives the flow-help pane through function pointers of a module that is loaded on first use.
 * ShowMessage goes through OpenFlowHelp, and that through load, so each step stops when the one
 * before it fails.
 */
#include "ui/lite/lite_help.h"

#include <utility>

namespace {

// Help id of the flow help's first page.
constexpr u32 kFlowHelpId = 25;

}  // namespace

LiteHelp::~LiteHelp() {
  // The pane goes first: destroying it calls into the module, which must still be loaded.
  CloseFlowHelp();
  module_.reset();
}

bool LiteHelp::load() {
  if (module_) return true;
  u32 rc = 0;
  module_ = HelpModule::Load(0, &rc);
  return module_ != nullptr;
}

bool LiteHelp::OpenFlowHelp(QWidget* owner) {
  if (pane_ != nullptr && !window_) pane_ = nullptr;  // went with its owner
  if (pane_ != nullptr) return true;
  if (!load() || !module_->showFlowHelp) return false;
  pane_ = module_->showFlowHelp(nullptr, kFlowHelpId, owner);
  // The module's pane is its widget.
  window_ = static_cast<QWidget*>(pane_);
  return pane_ != nullptr;
}

void LiteHelp::CloseFlowHelp() {
  void* pane = std::exchange(pane_, nullptr);
  // Read before window_ is cleared: a null QPointer here means the widget is already deleted.
  const bool alive = static_cast<bool>(window_);
  window_ = nullptr;
  if (pane != nullptr && alive && module_ && module_->destroyFlowHelp)
    module_->destroyFlowHelp(pane);
}

void LiteHelp::ShowMessage(QWidget* owner, u32 wParam, std::uintptr_t lParam) {
  if (!OpenFlowHelp(owner) || !module_->helpFromFlow || !module_->showMessage) return;
  if (void* frame = module_->helpFromFlow(pane_)) module_->showMessage(frame, wParam, lParam);
}

void LiteHelp::SetResources(const void* module) {
  if (module_ && module_->setResourceHandle) module_->setResourceHandle(module);
}
