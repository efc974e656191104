// The requests that the UI framework hands to the settings modules: SConfigurationData (the task
// settings module's own header) to QnTaskSetup's cftDoConfig, ConfigRequest to QnProgSetup's
// cfpDoConfig.
#pragma once
#include "platform/win/types.h"
#include "ui/tasksetup/qntasksetup.h"

struct ConfigRequest {
  void* server = nullptr;  // the session of the server whose settings are edited, or null
  u32 kind = 0;
  void* owner = nullptr;         // owner window (QWidget*), or null
  void* readProfile = nullptr;   // only for cfpDoConfigEntr
  void* writeProfile = nullptr;  // only for cfpDoConfigEntr
};
