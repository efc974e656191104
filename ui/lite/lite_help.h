// QnLite's help: QnAssist, loaded on first need, and its flow-help pane docked in the main window.
// Opening the pane and passing a request load the module first and do nothing when it cannot be
// loaded or lacks the entry; the language and the end never load it. UI thread only.
#pragma once
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "ui/common/help_module.h"

class LiteHelp {
 public:
  LiteHelp() = default;
  // Closes the flow help and frees the module (hlpFreeLibrary, then unloaded).
  ~LiteHelp();
  LiteHelp(const LiteHelp&) = delete;
  LiteHelp& operator=(const LiteHelp&) = delete;

  // The flow-help pane in owner, made when none is open. True when one is open afterwards.
  bool OpenFlowHelp(QWidget* owner);
  void CloseFlowHelp();
  bool FlowHelpOpen() const { return pane_ != nullptr && window_; }
  // A help request (WM_SHOW_HELP): the flow help is opened when needed and the request goes to
  // the help window it shows.
  void ShowMessage(QWidget* owner, u32 wParam, std::uintptr_t lParam);
  // The new language module, when the help module is loaded.
  void SetResources(const void* module);
  bool Loaded() const { return module_ != nullptr; }

 private:
  bool load();

  std::unique_ptr<HelpModule> module_;
  // The pane as the module hands it out, and as the window it is: the pane goes with its owner
  // window, and then must not be destroyed again.
  void* pane_ = nullptr;
  QPointer<QWidget> window_;
};
