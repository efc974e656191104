/*
 * Forwards each dialog call to an entry looked up by name in one library kept for the whole
 * process. Every call goes through bind(), which loads and starts the library when none is held,
 * and turns a missing library or entry into its own failure value. FreeFormsLibrary drops the
 * library, and a later call loads it anew.
 */
#include "ui/common/forms_services.h"

#include <memory>

#include "core/folders.h"
#include "platform/win/module.h"
#include "platform/win/win_error.h"

namespace qnui {

namespace {

std::unique_ptr<plat::Module>& forms() {
  static std::unique_ptr<plat::Module> m;
  return m;
}

// The started library, or null when it cannot be had now.
plat::Module* bind() {
  auto& m = forms();
  if (m) return m.get();
  std::string path = orxGetROFolder();
  if (!path.empty() && path.back() != '/') path += '/';
  auto loaded = std::make_unique<plat::Module>(path + "QnForms.so");
  if (!loaded->loaded()) return nullptr;
  auto init = reinterpret_cast<u32 (*)()>(loaded->symbol("_dlgInitLibrary@0"));
  if (!init || init() != 0) return nullptr;
  // Kept only after its start answered 0; on the earlier returns the holder stays empty, so the
  // next call tries again.
  m = std::move(loaded);
  return m.get();
}

template <class Fn>
Fn entry(const char* name) {
  plat::Module* m = bind();
  return m ? reinterpret_cast<Fn>(m->symbol(name)) : nullptr;
}

}  // namespace

bool EditTextDialog(std::string* text, u32 titleId) {
  auto fn = entry<u32 (*)(std::string*, u32)>("_dlgEditText@8");
  return fn && fn(text, titleId) == 1;
}

bool SetFileActionDialog(u32 kind, u32* action, char* text, u32 textSize, QWidget* owner,
                         FoundItem* item) {
  auto fn = entry<bool (*)(u32, u32*, char*, u32, QWidget*, FoundItem*)>("_dlgSetFileAction@24");
  return fn && (static_cast<u32>(fn(kind, action, text, textSize, owner, item)) & 0xFF) == 1;
}

u32 SelectTypesDialog(std::string* types, u32 mode, QWidget* owner) {
  // Binding is tested on its own because entry() gives null both for a missing library and for a
  // missing entry, and the two get different codes here.
  if (!bind()) return plat::kErrAccessDenied;
  auto fn = entry<u32 (*)(std::string*, u32, QWidget*)>("_dlgSelectTypesReplace@12");
  return fn ? fn(types, mode, owner) : plat::kErrPathNotFound;
}

u32 ContinueTreeDialog(std::string* taskName, QWidget* owner) {
  auto fn = entry<u32 (*)(std::string*, QWidget*)>("_dlgContinueTree@8");
  return fn ? fn(taskName, owner) : plat::kErrAccessDenied;
}

u32 UpdateNowDialog(u32 session, QWidget* owner) {
  auto fn = entry<u32 (*)(u32, QWidget*)>("_dlgUpdateNow@8");
  if (!fn) return plat::kErrAccessDenied;
  try {
    return fn(session, owner);
  } catch (...) {
    return plat::kErrAccessDenied;
  }
}

void FreeFormsLibrary() {
  auto& m = forms();
  if (!m) return;
  // Must run before the reset, as the function's code lies in the library being released.
  if (auto fn = reinterpret_cast<u32 (*)()>(m->symbol("_dlgFreeLibrary@0"))) fn();
  m.reset();
}

}  // namespace qnui
