// What the tasks server needs of the rest of the server: the sessions' identities, the message
// routes, and the words of the shared configuration record it reads and writes. QnEngine backs it
// with the communication server and the shared record; tests with plain fakes. Callable from any
// thread.
#pragma once
#include <optional>

#include "platform/win/fs_identity.h"
#include "platform/win/types.h"
#include "protocol/message.h"

namespace qn::tasks {

// Places in a session's 192-byte identity block.
inline constexpr u32 kIdUser = 0, kIdGroup = 32, kIdOwnerHash = 128, kIdGroupHash = 144,
                     kIdRightsOwner = 160, kIdRightsGroup = 164, kIdRightsOthers = 168,
                     kIdAccountFlags = 172;
inline constexpr u32 kIdentitySize = 192;

// Bits of the shared record's flag word used here.
inline constexpr u32 kSrvSessionEnding = 0x8;
inline constexpr u32 kSrvOSRun = 0x4000;
inline constexpr u32 kSrvServerStopping = 0x400000;
inline constexpr u32 kSrvOsRunAccountReady = 0x800000;
inline constexpr u32 kSrvQdfLoadFailed = 0x2000000;
inline constexpr u32 kSrvResidentsStarted = 0x40000000;
inline constexpr u32 kSrvResidentTaskRunning = 0x80000000;

class TasksHost {
 public:
  virtual ~TasksHost() = default;

  // ---- sessions ----
  // Copies the identity block of a logged-in session; false when there is none.
  virtual bool identity(u32 session, u8* out192) = 0;
  // Same user and group; withLinked also accepts a's linked session and its user.
  virtual bool sameUser(u32 a, u32 b, bool withLinked) = 0;
  virtual u32 linkedSession(u32 session) = 0;
  virtual bool isRemoteSession(u32 session) = 0;
  // The server's own session.
  virtual u32 ownSession() = 0;
  // The file-system identity a run for the session takes (none: the server's own).
  virtual std::optional<plat::FsIdentity> fsIdentity(u32) { return std::nullopt; }

  // ---- messages ----
  // Delivers a body to the session in its dword 5, as it is.
  virtual void sendToSession(const MessageBody& body) = 0;
  // Delivers a copy of the body, with its id, to every session.
  virtual void distribute(const MessageBody& body) = 0;
  // As distribute, but from a thread that handles no request: the copies go out at once, ahead
  // of whatever that thread sends to sessions next.
  virtual void distributeNow(const MessageBody& body) { distribute(body); }
  // Feeds a body back into the server's own message handling after a delay.
  virtual void postDelayed(const MessageBody& body, u32 seconds) = 0;

  // ---- shared record ----
  virtual u32 flags() = 0;
  virtual void changeFlags(u32 set, u32 clear) = 0;
  virtual u32 newHandle() = 0;
  virtual u32 addrLocal() = 0;
  virtual u32 computerId() = 0;
  // The running resident task and the session that started it (0, 0 when none).
  virtual void residentTask(u32& task, u32& owner) = 0;
  virtual void setResidentTask(u32 task, u32 owner) = 0;
};

}  // namespace qn::tasks
