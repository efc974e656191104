// QnTaskSetup, the task settings module: edits one scanning task in a dialog of pages chosen by
// the task's type. Exports are plain C names (a caller's "_cftDoConfig@4" finds cftDoConfig).
#pragma once
#include "core/export.h"
#include "platform/win/types.h"

struct _STask;
namespace plat {
class ResourceModule;
}

// The request of cftDoConfig.
struct SConfigurationData {
  u32 session = 0;  // the server session of the computer that owns the task; 0 gives 5
  u32 kind = 0;     // CFT_KIND_*
  // In: the program's record of an existing task, or null for a new one. Out: the record found
  // for a special task.
  _STask* task = nullptr;
  void* owner = nullptr;  // the owner window (QWidget*), or null
  u32 taskHandle = 0;     // out: the task's handle after a successful save
};

inline constexpr u32 CFT_KIND_ORDINARY = 0;
inline constexpr u32 CFT_KIND_SCREEN_SAVER = 1;
inline constexpr u32 CFT_KIND_FAST_SCANNER = 2;
inline constexpr u32 CFT_KIND_SIMPLE_UI = 4;

// Use-counted start: the first call starts the client library, QnShared, the resource modules
// and the event log. 0, or the failing step's code (nothing stays started).
QN_API u32 cftInitLibrary();
// The last call ends what the first started and returns the client library's result; others 0.
QN_API u32 cftFreeLibrary();
// The language module from now on (after a language change); null drops it.
QN_API void cftSetResourceHandle(const plat::ResourceModule* languageModule);
// Opens, shows and saves one task. 0 when saved, ERROR_QN_CANCELLED when cancelled, else the
// error (already shown).
QN_API u32 cftDoConfig(SConfigurationData* request);
