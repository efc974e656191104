// Qnrx32 as a client of a computer's running monitor: one binding per process, from a QnrxStart
// that names a computer or a session to the QnrxStop that drops it.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace qnrx32 {

// Whether QnrxStart with these arguments binds to a monitor rather than starting one here.
bool wantsClient(const char* computer, u32 session);
// Binds to the computer's monitor and checks that it answers. 0 or a negative result.
u32 startClient(const char* computer, u32* context);
// Drops the binding; false when there was none.
bool stopClient();

// The folder of Qnrx32.
std::string ownFolder();

}  // namespace qnrx32
