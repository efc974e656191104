// Qnrx32 as a client of a computer's running monitor: one binding per process, from a QnrxStart
// that names a computer or a session to the QnrxStop that drops it.
#pragma once
#include <memory>
#include <string>

#include "platform/win/types.h"

namespace qnrx32 {

// Whether QnrxStart with these arguments binds to a monitor rather than starting one here.
bool wantsClient(const char* computer, u32 session);
// Binds to the computer's monitor and checks that it answers. A monitor that serves nothing
// before a login (one reached over TCP) is logged in to with the account the session of this
// process logged in to that computer's server with. 0 or a negative result.
u32 startClient(const char* computer, u32 session, u32* context);
// Drops the binding; false when there was none.
bool stopClient();

class ControlSource;
// The control dialog's view of the monitor the binding reaches, or null without one.
std::unique_ptr<ControlSource> clientSource();

// The folder of Qnrx32.
std::string ownFolder();

}  // namespace qnrx32
