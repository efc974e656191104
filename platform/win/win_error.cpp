/*
 * Turns errno values into Win32 result numbers and keeps a last error for each thread. The two
 * mapping functions only compute and leave the stored value alone; lastErrorFromErrno joins both
 * parts by mapping the current errno and storing the result. Several errno values share one
 * number, so the mapping cannot be reversed.
 */
#include "platform/win/win_error.h"

#include <cerrno>

namespace plat {
namespace {
thread_local u32 tLastError = 0;
}

u32 win32FromErrno(int err) {
  switch (err) {
    case 0:
      return kErrSuccess;
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
      return kErrAccessDenied;
    case EBADF:
      return kErrInvalidHandle;
    case ENOMEM:
      return kErrNotEnoughMemory;
    case EROFS:
      return kErrWriteProtect;
    case ENOMEDIUM:
      return kErrNotReady;
    case EIO:
      return kErrGenFailure;
    case EBUSY:
    case ETXTBSY:
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a failure reported as EAGAIN also
    // becomes 32.
    case EWOULDBLOCK:
      return kErrSharingViolation;
    case EEXIST:
      return kErrAlreadyExists;
    case EINVAL:
      return kErrInvalidParameter;
    case EPIPE:
      return kErrBrokenPipe;
    case ENOSPC:
    case EDQUOT:
      return kErrDiskFull;
    case ENOSYS:
      return kErrCallNotImplemented;
    case ENAMETOOLONG:
      return kErrFilenameTooLong;
    case ENOTEMPTY:
      return kErrDirNotEmpty;
    case EISDIR:
      return kErrDirectory;
    case ETIMEDOUT:
      return kErrTimeout;
    case ECANCELED:
      return kErrCancelled;
    case EINTR:
      return kErrOperationAborted;
    case ECONNREFUSED:
      return kErrConnectionRefused;
    case EFAULT:
      return kErrInvalidAddress;
    case EOVERFLOW:
    case ERANGE:
      return kErrArithmeticOverflow;
    case EHOSTUNREACH:
    case ENETUNREACH:
      return kErrBadNetPath;
    case ELOOP:
      return kErrCantResolveFilename;
    case ENOTSUP:
      return kErrNotSupported;
    case EILSEQ:
      return kErrNoUnicodeTranslation;
    default:
      return kErrGenFailure;
  }
}

// EEXIST is the one difference: 80 here, 183 from win32FromErrno.
u32 win32FromErrnoFileCreate(int err) {
  return err == EEXIST ? kErrFileExists : win32FromErrno(err);
}

u32 getLastError() { return tLastError; }
void setLastError(u32 code) { tLastError = code; }

u32 lastErrorFromErrno() {
  // errno is read before anything else can change it, so callers must come here directly after the
  // failed call. With errno 0 this stores kErrSuccess.
  u32 code = win32FromErrno(errno);
  tLastError = code;
  return code;
}

}  // namespace plat
