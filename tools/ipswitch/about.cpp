/*
 * Loads QnForms.so at run time, looks up its exports and shows the About box between its init and
 * release calls.
 */
#include "tools/ipswitch/about.h"

#include <filesystem>

#include "platform/win/module.h"
#include "platform/win/types.h"

namespace ipswitch {

bool showAbout(const std::string& programFolder, void* owner) {
  plat::Module forms((std::filesystem::path(programFolder) / "QnForms.so").string());
  if (!forms.loaded()) return false;
  auto show = reinterpret_cast<u32 (*)(void*)>(forms.symbol("_dlgShowAbout@4"));
  auto init = reinterpret_cast<u32 (*)()>(forms.symbol("_dlgInitLibrary@0"));
  auto release = reinterpret_cast<u32 (*)()>(forms.symbol("_dlgFreeLibrary@0"));
  // init comes last in the test, so a missing export leaves nothing to release.
  if (!show || !init || !release || init() != 0) return false;
  show(owner);
  release();
  return true;
}

}  // namespace ipswitch
