// QnProgSetup, the program settings module: shows the settings of the console and of a server in
// a dialog with a tree of pages. Exports are plain C names (a caller's "_cfpDoConfig@4" finds
// cfpDoConfig).
#pragma once
#include "core/export.h"
#include "outside/shared/config_info.h"
#include "platform/win/types.h"

namespace plat {
class ResourceModule;
}

// Profile callbacks of cfpDoConfigEntr: server, section, key, buffer, size, the default value
// and the file name; server, section, key, value and the file name.
using CfpReadProfile = ConfigReadProfile;
using CfpWriteProfile = ConfigWriteProfile;

struct ConfigRequest {
  void* server = nullptr;  // the session of the server (as QnShared names it), null for none
  u32 kind = 0;            // CFP_KIND_*
  void* owner = nullptr;   // QWidget* of the owner, or null
  CfpReadProfile readProfile = nullptr;
  CfpWriteProfile writeProfile = nullptr;
};

inline constexpr u32 CFP_KIND_SETTINGS = 0;
inline constexpr u32 CFP_KIND_RESIDENT = 1;
inline constexpr u32 CFP_KIND_PASSWORD = 5;
inline constexpr u32 CFP_KIND_SCHEDULE = 6;
inline constexpr u32 CFP_KIND_ACCOUNTS = 7;
inline constexpr u32 CFP_KIND_FROM_TOP = 4;
inline constexpr u32 CFP_KIND_SIMPLE = 8;
inline constexpr u32 CFP_KIND_SERVER_COPY = 9;

// Use-counted start: the first call starts the client library, QnShared and the resource
// modules. 0 or the failing step's code.
QN_API u32 cfpInitLibrary();
// The last call ends what the first started and returns the client library's result; others 0.
QN_API u32 cfpFreeLibrary();
// The language module from now on (after a language change).
QN_API void cfpSetResourceHandle(const plat::ResourceModule* languageModule);
// Opens what the request's kind asks for: 0, or ERROR_QN_CANCELLED.
QN_API u32 cfpDoConfig(ConfigRequest* request);
// The settings dialog from row 0 over a copy whose settings file goes through the request's
// two callbacks: 0 after OK, else ERROR_QN_CANCELLED.
QN_API u32 cfpDoConfigEntr(ConfigRequest* request);
// The resident settings (rows 20 and 21) with the caller's rights; always 0, sends no notice.
QN_API u32 cfpDoConfigRes(void* server, int administrator, void* owner);
