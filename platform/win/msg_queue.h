// Thread message queues: what the hidden window and PostThreadMessage did. A thread gets its queue
// the first time it calls ensureMessageQueue or getMessage; other threads post to it by thread id.
#pragma once
#include <cstdint>

#include "platform/win/types.h"

namespace plat {

inline constexpr u32 kWmQuit = 0x0012;
inline constexpr u32 kWmUser = 0x0400;
// PostThreadMessage to a thread without a queue.
inline constexpr u32 kErrInvalidThreadId = 1444;

struct ThreadMessage {
  u32 message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// Makes the calling thread's queue (nothing when it has one).
void ensureMessageQueue();
// Drops the calling thread's queue and the messages left in it.
void destroyMessageQueue();

// Queues a message for the thread; false with last error 1444 when it has no queue.
bool postThreadMessage(u32 threadId, u32 message, std::uintptr_t wParam, std::intptr_t lParam);
// Queues WM_QUIT with the exit code for the calling thread.
void postQuitMessage(int exitCode);

// Waits for the next message of the calling thread. 1 with a message, 0 when it was WM_QUIT (out
// then holds it, wParam the exit code).
int getMessage(ThreadMessage& out);
// As getMessage but gives up after timeoutMs: -1 when nothing came.
int getMessageTimeout(ThreadMessage& out, u32 timeoutMs);

}  // namespace plat
