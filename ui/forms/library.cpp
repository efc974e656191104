// Start, stop and the resource module of the library.
#include <mutex>

#include "client/sync/qnsynclink.h"
#include "outside/shared/qnshared.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "ui/forms/qnforms.h"

namespace {

// Several modules of one process may start the library, from any thread.
std::mutex g_mutex;
u32 g_useCount = 0;

// Built on first use, so it does not depend on the order in which global objects are constructed.
plat::ui::ResourceChain& chain() {
  static plat::ui::ResourceChain c;
  return c;
}

void setModule(const plat::ResourceModule* module) {
  chain().setPrimary(module ? &module->image() : nullptr);
}

}  // namespace

QN_API u32 dlgInitLibrary() {
  std::lock_guard l(g_mutex);
  if (g_useCount == 0) {
    // On failure the count stays 0, and the next call tries the start again.
    if (u32 e = comInitLibrary(); e != 0) return e;
    setModule(sclGetLanguageModule());
  }
  ++g_useCount;
  return 0;
}

QN_API u32 dlgFreeLibrary() {
  std::lock_guard l(g_mutex);
  // A surplus call must not wrap the unsigned count below 0.
  if (g_useCount == 0) return 0;
  if (--g_useCount > 0) return 0;
  // The chain holds a bare pointer to the module's image, so it is dropped before QnShared stops.
  setModule(nullptr);
  return comFreeLibrary();
}

QN_API void dlgSetResourceHandle(const plat::ResourceModule* module) {
  std::lock_guard l(g_mutex);
  setModule(module);
}

namespace forms {

// The void pointer keeps ChainScope out of the public header, hence the cast in the destructor.
LibraryScope::LibraryScope() : scope_(new plat::ui::ChainScope(chain())) {}
LibraryScope::~LibraryScope() { delete static_cast<plat::ui::ChainScope*>(scope_); }

u32 libraryUseCount() {
  std::lock_guard l(g_mutex);
  return g_useCount;
}

}  // namespace forms
