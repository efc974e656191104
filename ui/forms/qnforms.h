// QnForms, the shared dialogs library of the user-interface programs. Its exports are plain C
// names (a loader's decorated "_dlgShowAbout@4" finds dlgShowAbout); windows are QWidget*, null
// for none.
#pragma once
#include "core/export.h"
#include "platform/win/types.h"

namespace plat {
class ResourceModule;
}
class QWidget;

// Use-counted start: the first call starts QnShared and makes the language module the library's
// resource module. 0, or QnShared's error (the library stays unstarted).
QN_API u32 dlgInitLibrary();
// The last call stops QnShared and returns its result; others give 0.
QN_API u32 dlgFreeLibrary();
// The library's resource module from now on (after a language change); null drops it.
QN_API void dlgSetResourceHandle(const plat::ResourceModule* module);
// The About box, modal over owner. 0 when closed with OK, ERROR_QN_CANCELLED otherwise.
QN_API u32 dlgShowAbout(QWidget* owner);

namespace forms {
// The library's resource chain (its module state); entry points make it current.
class LibraryScope {
 public:
  LibraryScope();
  ~LibraryScope();
  LibraryScope(const LibraryScope&) = delete;
  LibraryScope& operator=(const LibraryScope&) = delete;

 private:
  void* scope_;
};
// The library's use count.
u32 libraryUseCount();
}  // namespace forms
