// Bringing one source file to a local copy: a path, or an http(s)/ftp(s) address through libcurl.
// Transfers are bounded (connect, low-speed and total time, size); TLS is always verified; a
// failed transfer leaves no local file behind.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace qn::refresh {

inline constexpr u32 kErrTransferEnded = 1392;      // the transfer was told to stop or was cut
inline constexpr u32 kErrFileTooLarge = 223;
inline constexpr u32 kErrInternetTimeout = 12002;
inline constexpr u32 kErrInternetBadScheme = 12006;
inline constexpr u32 kErrInternetNameNotResolved = 12007;  // no network, or no such host
inline constexpr u32 kErrInternetCannotConnect = 12029;
inline constexpr u32 kErrInternetSecurity = 12045;  // the server's certificate did not verify

struct TransferLimits {
  long connectSeconds = 30;
  long lowSpeedSeconds = 60;  // below one byte a second for this long ends the transfer
  long totalSeconds = 3600;
  u64 maxBytes = u64{512} << 20;
  std::string caFile;  // empty: the system's trusted certificates
};

// Reads the limits from the main ini ([Server] UpdateCAFile, UpdateConnectTimeout,
// UpdateLowSpeedTime, UpdateTimeout, UpdateMaxSize in MiB).
TransferLimits configuredTransferLimits();

bool isInternetAddress(const std::string& address);
// The address with any user:password part removed, for logs and messages.
std::string addressForLog(const std::string& address);

u32 fetchAddress(const std::string& url, const std::string& localFile, const TransferLimits& limits);
u32 copyLocalFile(const std::string& path, const std::string& localFile, const TransferLimits& limits);

// Asks a running transfer to end (signal-safe); it ends with 1392.
void requestTransferStop();
bool transferStopRequested();

}  // namespace qn::refresh
