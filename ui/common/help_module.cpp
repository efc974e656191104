/*
 * Loads the help library, binds its entries to function pointers and starts it, so that a caller
 * gets either a working object or null with a reason in *rc. The destructor ends what Load
 * started.
 */
#include "ui/common/help_module.h"

#include <filesystem>

#include "core/folders.h"

namespace {

template <class F>
u32 bind(const plat::Module& module, F*& entry, const char* decorated, u32 bit) {
  entry = reinterpret_cast<F*>(module.symbol(decorated));
  return entry != nullptr ? bit : 0;
}

}  // namespace

std::unique_ptr<HelpModule> HelpModule::Load(u32 required, u32* rc) {
  *rc = ERROR_QN_NO_HELP_MODULE;
  std::unique_ptr<HelpModule> help(new HelpModule);
  help->module_ = plat::Module((std::filesystem::path(orxGetROFolder()) / "QnAssist.so").string());
  if (!help->module_.loaded()) return nullptr;
  required |= kInitLibrary | kFreeLibrary;
  // Each bit stands for one bound entry: if 0x4 is required but missing, required is 0x7, the
  // masked result 0x3, and the load fails.
  if ((help->bindAll() & required) != required) return nullptr;  // unloaded with `help`
  if (u32 answer = help->initLibrary()) {
    *rc = answer;
    return nullptr;
  }
  // Set only after a successful start, so the destructor of a half-loaded object never calls
  // freeLibrary, whose pointer may be null.
  help->open_ = true;
  *rc = 0;
  return help;
}

HelpModule::~HelpModule() {
  if (open_) freeLibrary();
}

u32 HelpModule::bindAll() {
  const plat::Module& m = module_;
  return bind(m, initLibrary, "_hlpInitLibrary@0", kInitLibrary) |
         bind(m, freeLibrary, "_hlpFreeLibrary@0", kFreeLibrary) |
         bind(m, createHelp, "_CreateHelp@4", kCreateHelp) |
         bind(m, destroyHelp, "_DestroyHelp@4", kDestroyHelp) |
         bind(m, showHelp, "_ShowHelp@8", kShowHelp) |
         bind(m, showMessage, "_ShowMessage@12", kShowMessage) |
         bind(m, showFlowHelp, "_hlpShowFlowHelp@12", kShowFlowHelp) |
         bind(m, destroyFlowHelp, "_hlpDestroyFlowHelp@4", kDestroyFlowHelp) |
         bind(m, helpFromFlow, "_hlpGetHelpFromFlow@4", kHelpFromFlow) |
         bind(m, setResourceHandle, "_hlpSetResourceHandle@4", kSetResourceHandle) |
         bind(m, setHelpCallback, "_SetHelpCallback@8", kSetHelpCallback);
}
