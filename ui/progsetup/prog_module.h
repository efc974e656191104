// The module's state shared by its exports and its tests.
#pragma once
#include "platform/ui/resource_chain.h"
#include "ui/progsetup/config_dlg.h"

namespace progsetup {

// The resources of the module (language module, then QnLangCfg).
plat::ui::ResourceChain& moduleChain();
// What QnShared and the client library know of the server's connection.
ConnectionView connectionOf(void* server);
// Whether the network layer is up (the server's record says so).
bool tcpipUp();
// Sends the settings-changed notice to the server's clients, or to this process without one.
void sendConfigChanged(void* server, u32 subCode, u32 language);

}  // namespace progsetup
