/*
 * Finds the message text for a Win32 number by binary search in a constant table. The search works
 * only while the table is in strictly ascending order of code, so a constexpr check walks the
 * table and a static_assert stops the build when the order is broken. Nothing is set up or changed
 * at run time, so lookups need no lock and may come from several threads at once.
 */
#include <cstddef>

#include "platform/win/win_error.h"

namespace plat {
namespace {

// One row of the table. The text is a string literal, which lives as long as the program, so the
// pointer can be handed out without copying and callers must not free it.
struct ErrorText {
  u32 code;
  const char* text;
};

// Sorted by code.
constexpr ErrorText kTexts[] = {
    {kErrSuccess, "The operation completed."},
    {kErrInvalidFunction, "The function is not valid here."},
    {kErrFileNotFound, "The file was not found."},
    {kErrPathNotFound, "The path was not found."},
    {kErrTooManyOpenFiles, "Too many files are open."},
    {kErrAccessDenied, "Access is denied."},
    {kErrInvalidHandle, "The handle is not valid."},
    {kErrNotEnoughMemory, "Not enough memory is available for this operation."},
    {kErrInvalidData, "The data is not valid."},
    {kErrOutOfMemory, "Not enough storage is available to complete this operation."},
    {kErrNoMoreFiles, "There are no more files."},
    {kErrWriteProtect, "The medium is write protected."},
    {kErrNotReady, "The device is not ready."},
    {kErrCrc, "A data error (cyclic redundancy check) occurred."},
    {kErrSeek, "The drive cannot find the requested area."},
    {kErrWriteFault, "Not all data could be written."},
    {kErrReadFault, "Not all data could be read."},
    {kErrGenFailure, "A device attached to the system is not working."},
    {kErrSharingViolation, "The file is in use by another process."},
    {kErrLockViolation, "Part of the file is locked by another process."},
    {kErrHandleEof, "The end of the file has been reached."},
    {kErrNotSupported, "The request is not supported."},
    {kErrBadNetPath, "The network path was not found."},
    {kErrNetworkBusy, "The network is busy."},
    {kErrFileExists, "The file exists."},
    {kErrInvalidParameter, "A parameter is not valid."},
    {kErrBrokenPipe, "The pipe has been ended."},
    {kErrOpenFailed, "The file or device could not be opened."},
    {kErrDiskFull, "There is not enough space on the disk."},
    {kErrCallNotImplemented, "This function is not available on this system."},
    {kErrInsufficientBuffer, "The data area passed is too small."},
    {kErrInvalidName, "The file name, folder name or volume label syntax is not valid."},
    {kErrNotEnoughMemory2, "The file handle cannot be used for this operation."},
    {kErrNegativeSeek, "The file pointer cannot be moved before the start of the file."},
    {kErrDirNotEmpty, "The folder is not empty."},
    {kErrBusy, "The resource is in use."},
    {kErrAlreadyExists, "The object already exists."},
    {kErrBadExeFormat, "The file is not a valid program image."},
    {kErrFilenameTooLong, "The file name or extension is too long."},
    {223, "The file is larger than allowed."},
    {kErrBadPipe, "The pipe state is not valid."},
    {kErrMoreData, "More data is available."},
    {kErrWaitTimeout, "The wait timed out."},
    {kErrNoMoreItems, "There are no more items."},
    {kErrDirectory, "The folder name is not valid."},
    {kErrNotOwner, "The caller does not own the object."},
    {kErrPartialCopy, "Only part of the memory request was completed."},
    {kErrMessageNotFound, "There is no message text for this number."},
    {kErrInvalidAddress, "The address is not valid."},
    {kErrArithmeticOverflow, "The result is too large for its type."},
    {kErrCanTWait, "The wait cannot be performed."},
    {577, "The file's signature is not valid."},
    {kErrOperationAborted, "The operation was aborted."},
    {kErrIoPending, "The operation is in progress."},
    {kErrNoAccess, "The memory cannot be accessed."},
    {kErrServiceRequestTimeout, "The service did not answer the request in time."},
    {kErrServiceNoThread, "No thread could be created for the service."},
    {kErrServiceAlreadyRunning, "The service is already running."},
    {kErrServiceDisabled, "The service is disabled."},
    {kErrServiceDoesNotExist, "The service is not installed."},
    {kErrServiceCannotAcceptCtrl, "The service cannot take control requests now."},
    {kErrServiceNotActive, "The service is not running."},
    {kErrFailedServiceControllerConnect, "The service manager could not be reached."},
    {kErrServiceSpecificError, "The service reported an error of its own."},
    {kErrServiceMarkedForDelete, "The service is marked for removal."},
    {kErrServiceExists, "The service already exists."},
    {kErrNoUnicodeTranslation, "A character has no equivalent in the target character set."},
    {kErrSingleInstanceApp, "Only one instance of this program can run."},
    {kErrNotFound, "The element was not found."},
    {kErrCancelled, "The operation was cancelled by the user."},
    {kErrConnectionRefused, "The remote system refused the connection."},
    {kErrPrivilegeNotHeld, "The caller does not hold a required privilege."},
    {kErrLogonFailure, "The user name or password is wrong."},
    {1392, "The transfer was cut off or stopped before its end."},
    {kErrNoSystemResources, "The system lacks the resources for this operation."},
    {kErrTimeout, "The operation timed out."},
    {1722, "The service that answers the call is not running or cannot be reached."},
    {kErrInvalidUserBuffer, "The buffer passed is not valid."},
    {kErrResourceDataNotFound, "The image file holds no resource section."},
    {kErrResourceTypeNotFound, "The image file holds no resource of this type."},
    {kErrCantResolveFilename, "The file name cannot be resolved."},
    {12002, "The remote server did not answer in time."},
    {12006, "The address's scheme is not supported, or it redirects elsewhere."},
    {12007, "The server name could not be resolved (no network, or no such name)."},
    {12029, "The remote server could not be reached or refused the request."},
    {12045, "The remote server's certificate could not be verified."},
};

// Compares each row with the one before it. The comparison is >=, so an equal pair fails as well
// as a descending one: 5, 5 is refused just like 6, 5. With duplicates the search would return
// whichever row it met first.
constexpr bool sorted() {
  // Starts at 1 because row i is compared with row i - 1; a table of one row would pass without a
  // comparison.
  for (size_t i = 1; i < sizeof kTexts / sizeof kTexts[0]; ++i)
    if (kTexts[i - 1].code >= kTexts[i].code) return false;
  return true;
}
// Place a new row by its numeric value, not by where its constant stands in win_error.h. That
// header is not fully in numeric order: kErrFilenameTooLong (206) comes before kErrBadExeFormat
// (193), and rows copied in that order would stop the build here.
static_assert(sorted(), "error texts must be sorted by code, without duplicates");

}  // namespace

// Halves the range [lo, hi) until the code is found or the range is empty. A number between two
// rows gives null: 7 has no row, and the search closes in on the gap between 6 and 8. Callers must
// handle null before using the result as a string.
const char* win32ErrorText(u32 code) {
  // hi is one past the last row, so it is never used as an index itself.
  size_t lo = 0, hi = sizeof kTexts / sizeof kTexts[0];
  while (lo < hi) {
    // mid is always below hi, so the row read exists. The table is far too small for lo + hi to
    // overflow.
    size_t mid = (lo + hi) / 2;
    if (kTexts[mid].code == code) return kTexts[mid].text;
    // Row mid is ruled out on both sides, by mid + 1 below and by the exclusive hi above, so the
    // range shrinks on every pass and the loop ends. For code 7 with lo 6 and hi 8, mid is 7 (code
    // 8), so hi becomes 7; then mid is 6 (code 6), lo becomes 7 and the range is empty.
    if (kTexts[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

}  // namespace plat
