// Win32 result numbers, kept as the suite's result codes, and the errno mapping onto them.
// The per-thread last error stands in for GetLastError/SetLastError.
#pragma once
#include "platform/win/types.h"

namespace plat {

inline constexpr u32 kErrSuccess = 0;
inline constexpr u32 kErrInvalidFunction = 1;
inline constexpr u32 kErrFileNotFound = 2;
inline constexpr u32 kErrPathNotFound = 3;
inline constexpr u32 kErrTooManyOpenFiles = 4;
inline constexpr u32 kErrAccessDenied = 5;
inline constexpr u32 kErrInvalidHandle = 6;
inline constexpr u32 kErrNotEnoughMemory = 8;
inline constexpr u32 kErrInvalidData = 13;
inline constexpr u32 kErrOutOfMemory = 14;
inline constexpr u32 kErrNoMoreFiles = 18;
inline constexpr u32 kErrWriteProtect = 19;
inline constexpr u32 kErrNotReady = 21;
inline constexpr u32 kErrCrc = 23;
inline constexpr u32 kErrSeek = 25;
inline constexpr u32 kErrWriteFault = 29;
inline constexpr u32 kErrReadFault = 30;
inline constexpr u32 kErrGenFailure = 31;
inline constexpr u32 kErrSharingViolation = 32;
inline constexpr u32 kErrLockViolation = 33;
inline constexpr u32 kErrHandleEof = 38;
inline constexpr u32 kErrNotSupported = 50;
inline constexpr u32 kErrBadNetPath = 53;
inline constexpr u32 kErrNetworkBusy = 54;
inline constexpr u32 kErrFileExists = 80;
inline constexpr u32 kErrInvalidParameter = 87;
inline constexpr u32 kErrBrokenPipe = 109;
inline constexpr u32 kErrOpenFailed = 110;
inline constexpr u32 kErrDiskFull = 112;
inline constexpr u32 kErrCallNotImplemented = 120;
inline constexpr u32 kErrInsufficientBuffer = 122;
inline constexpr u32 kErrInvalidName = 123;
inline constexpr u32 kErrNotEnoughMemory2 = 130;
inline constexpr u32 kErrNegativeSeek = 131;
inline constexpr u32 kErrDirNotEmpty = 145;
inline constexpr u32 kErrBusy = 170;
inline constexpr u32 kErrAlreadyExists = 183;
inline constexpr u32 kErrFilenameTooLong = 206;
inline constexpr u32 kErrBadExeFormat = 193;
inline constexpr u32 kErrBadPipe = 230;
inline constexpr u32 kErrMoreData = 234;
inline constexpr u32 kErrWaitTimeout = 258;
inline constexpr u32 kErrNoMoreItems = 259;
inline constexpr u32 kErrDirectory = 267;
inline constexpr u32 kErrNotOwner = 288;
inline constexpr u32 kErrPartialCopy = 299;
inline constexpr u32 kErrMessageNotFound = 317;
inline constexpr u32 kErrInvalidAddress = 487;
inline constexpr u32 kErrArithmeticOverflow = 534;
inline constexpr u32 kErrOperationAborted = 995;
inline constexpr u32 kErrIoPending = 997;
inline constexpr u32 kErrNoAccess = 998;
inline constexpr u32 kErrCanTWait = 554;
inline constexpr u32 kErrServiceRequestTimeout = 1053;
inline constexpr u32 kErrServiceNoThread = 1054;
inline constexpr u32 kErrServiceAlreadyRunning = 1056;
inline constexpr u32 kErrServiceDisabled = 1058;
inline constexpr u32 kErrServiceDoesNotExist = 1060;
inline constexpr u32 kErrServiceCannotAcceptCtrl = 1061;
inline constexpr u32 kErrServiceNotActive = 1062;
inline constexpr u32 kErrFailedServiceControllerConnect = 1063;
inline constexpr u32 kErrServiceSpecificError = 1066;
inline constexpr u32 kErrServiceMarkedForDelete = 1072;
inline constexpr u32 kErrServiceExists = 1073;
inline constexpr u32 kErrSingleInstanceApp = 1152;
inline constexpr u32 kErrNotFound = 1168;
inline constexpr u32 kErrCancelled = 1223;
inline constexpr u32 kErrConnectionRefused = 1225;
inline constexpr u32 kErrInvalidUserBuffer = 1784;
inline constexpr u32 kErrTimeout = 1460;
inline constexpr u32 kErrNoSystemResources = 1450;
inline constexpr u32 kErrLogonFailure = 1326;
inline constexpr u32 kErrPrivilegeNotHeld = 1314;
inline constexpr u32 kErrNoUnicodeTranslation = 1113;
inline constexpr u32 kErrResourceDataNotFound = 1812;
inline constexpr u32 kErrResourceTypeNotFound = 1813;
inline constexpr u32 kErrCantResolveFilename = 1921;

// Maps an errno value onto its Win32 number (unknown values give kErrGenFailure).
u32 win32FromErrno(int err);

// As win32FromErrno, but EEXIST gives kErrFileExists (80): what an exclusive file create reports;
// directory and object creation report kErrAlreadyExists (183).
u32 win32FromErrnoFileCreate(int err);

// The suite's message text for a Win32 number, without a line end; null for an unknown number.
const char* win32ErrorText(u32 code);

// Per-thread last error.
u32 getLastError();
void setLastError(u32 code);

// Sets the last error from errno and returns the Win32 number.
u32 lastErrorFromErrno();

}  // namespace plat
