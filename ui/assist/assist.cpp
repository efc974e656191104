// QnAssist's exports. Hosts bind them by name and call them on their UI thread; ShowHelp,
// ShowUrl and ShowMessage may also come from other threads (a blocking call to the frame).
#include <QWidget>
#include <mutex>

#include "client/sync/qnsynclink.h"
#include "core/export.h"
#include "core/folders.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "ui/assist/help_window.h"

using qn::assist::HelpCallback;
using qn::assist::HelpFrame;

namespace {

// Guards the use count together with the set-up and tear-down that the count decides, so two hosts
// cannot run either step at once.
std::mutex g_lock;
u32 g_useCount = 0;

plat::ui::ResourceChain& chain() {
  static plat::ui::ResourceChain resources;
  return resources;
}

}  // namespace

// Counted: the first call starts the common library and takes the language module's image as
// primary resources, later calls just add one. A failed start returns its code with the count
// still 0, so the next call tries again and no hlpFreeLibrary is owed.
QN_API u32 hlpInitLibrary() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_useCount == 0) {
    u32 rc = comInitLibrary();
    if (rc != 0) return rc;
    const plat::ResourceModule* language = sclGetLanguageModule();
    chain().setPrimary(language ? &language->image() : nullptr);
  }
  ++g_useCount;
  return 0;
}

// Undoes one hlpInitLibrary; a call at count 0 does nothing. The last one takes the language image
// out of the chain before comFreeLibrary.
QN_API u32 hlpFreeLibrary() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_useCount == 0) return 0;
  if (--g_useCount != 0) return 0;
  chain().setPrimary(nullptr);
  return comFreeLibrary();
}

QN_API void hlpSetResourceHandle(const plat::ResourceModule* module) {
  chain().setPrimary(module ? &module->image() : nullptr);
}

// The frame comes back hidden. With a parent, Qt deletes it along with that parent, which is why
// the exports taking a frame ask HelpFrame::alive first.
QN_API HelpFrame* CreateHelp(QWidget* parent) {
  plat::ui::ChainScope scope(chain());
  std::string folder = g_pConfigData ? g_pConfigData->GetHelpDir() : std::string();
  // Without a chosen folder, the pages installed with the programs.
  if (folder.empty()) folder = std::string(orxGetROFolder()) + "/help";
  auto* frame = new HelpFrame(folder, orxGetROFolder(), parent);
  frame->hide();
  return frame;
}

QN_API void SetHelpCallback(HelpFrame* frame, HelpCallback callback) {
  if (HelpFrame::alive(frame)) frame->setCallback(callback);
}

// A frame whose window went with its parent is no longer there; its contents went with it.
QN_API void DestroyHelp(HelpFrame* frame) {
  if (HelpFrame::alive(frame)) delete frame;
}

// Returns 0 whether or not the frame was there. What lParam holds depends on wParam: a number from
// ShowHelp, a pointer from ShowUrl.
QN_API u32 ShowMessage(HelpFrame* frame, u32 wParam, uintptr_t lParam) {
  if (!HelpFrame::alive(frame)) return 0;
  plat::ui::ChainScope scope(chain());
  frame->showMessage(wParam, lParam);
  return 0;
}

QN_API u32 ShowHelp(HelpFrame* frame, u32 helpId) {
  return ShowMessage(frame, qn::assist::kShowHelpId, helpId);
}

// The text travels as a bare pointer, so it must stay valid until the call returns.
QN_API u32 ShowUrl(HelpFrame* frame, const char* address) {
  return ShowMessage(frame, qn::assist::kShowAddress, reinterpret_cast<uintptr_t>(address));
}

// Cast to QWidget first, so that the number is the address of the QWidget part, which may differ
// from the HelpFrame's own.
QN_API uintptr_t GetHWND(HelpFrame* frame) {
  return HelpFrame::alive(frame) ? reinterpret_cast<uintptr_t>(static_cast<QWidget*>(frame)) : 0;
}

// Without a frame it creates one under the host and tells the pane so through own. A frame that is
// already gone gives null and no pane.
QN_API qn::assist::FlowHelpPane* hlpShowFlowHelp(HelpFrame* frame, u32 helpId, QWidget* host) {
  const bool own = frame == nullptr;
  if (own) frame = CreateHelp(host);
  if (!HelpFrame::alive(frame)) return nullptr;
  plat::ui::ChainScope scope(chain());
  auto* pane = new qn::assist::FlowHelpPane(frame, own, host);
  pane->show();
  ShowHelp(frame, helpId);
  return pane;
}

QN_API void hlpDestroyFlowHelp(qn::assist::FlowHelpPane* pane) {
  if (pane == nullptr) return;
  pane->release();
  delete pane;
}

QN_API HelpFrame* hlpGetHelpFromFlow(qn::assist::FlowHelpPane* pane) {
  return pane ? pane->frame() : nullptr;
}
