// What the communication server needs of its process: the shared configuration record's words,
// the handle counter and the main thread. QnEngine backs it with the shared record; tests with a
// plain struct.
#pragma once
#include <ctime>

#include "platform/win/types.h"

namespace qn::comm {

// Bits of the shared record's flag word used here.
inline constexpr u32 kFlagSessionEnding = 1u << 3;
inline constexpr u32 kFlagUseIPProtocol = 1u << 6;
inline constexpr u32 kFlagServerStopping = 1u << 22;
inline constexpr u32 kFlagTCPIPInitialized = 1u << 26;
inline constexpr u32 kFlagStopServerRequest = 1u << 28;
inline constexpr u32 kFlagStopClientsRequest = 1u << 29;

class CommHost {
 public:
  virtual ~CommHost() = default;
  virtual u32 newHandle() = 0;  // computer-wide unique counter
  virtual u16 computerCrc16() = 0;
  virtual u32 computerId() = 0;
  virtual u32 flags() = 0;
  virtual void changeFlags(u32 set, u32 clear) = 0;
  virtual void addClientCount(int delta) = 0;  // never below 0
  // Zero: a starting server has no sessions, whatever a server before it left in the record.
  virtual void resetClientCount() = 0;
  virtual u32 residentContext() = 0;
  virtual void setLocalSession(u32 handle) = 0;
  virtual u32 addrLocal() = 0;
  // Host name and first address of this computer for TCP start; 0 or the error.
  virtual u32 hostAddress(char* name, u32 nameSize, u32& ipv4) = 0;
  virtual void setHostAddress(const char* name, u32 ipv4) = 0;
  virtual u32 definitionsTime() = 0;
  // The 148-byte OSVERSIONINFOA a login answer carries.
  virtual void osVersion(u8* out148) = 0;
  // Ends the main thread's idle loop (WM_QUIT).
  virtual void postQuit() = 0;
  // Calendar time in seconds, the clock of delayed records.
  virtual u32 now() { return static_cast<u32>(std::time(nullptr)); }
};

}  // namespace qn::comm
