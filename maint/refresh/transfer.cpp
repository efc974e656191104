/*
 * Brings one source, an internet address through libcurl or a local file, into a newly created
 * local file and reports the outcome as a Win32-style error number. Both routes have the same
 * shape: createLocal opens the target, writeChunk passes bytes through a Sink that counts them
 * against the size limit, and finishLocal syncs and closes the file, deleting it on error. A
 * process-wide stop flag ends either route early, and nothing here clears it, so a later fetch is
 * refused as well.
 */
#include "maint/refresh/transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/ini.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"

namespace qn::refresh {
namespace {

// A volatile sig_atomic_t may be stored to from a signal handler; the transfer code only polls it.
volatile sig_atomic_t g_stop = 0;

// State of one transfer, shared by writeChunk and the function that started it. When a chunk
// fails, an error still at 0 means the stop flag caused it.
struct Sink {
  int fd = -1;
  u64 written = 0;
  u64 max = 0;
  u32 error = 0;
};

// Has libcurl's write callback signature, and copyLocalFile calls it directly with a size of 1.
// Any return other than the full byte count makes libcurl give up with CURLE_WRITE_ERROR.
size_t writeChunk(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (g_stop) return 0;
  // Checked before writing, so the file never grows past max: with max 100 and 90 written, a chunk
  // of 10 passes and one of 11 is refused whole.
  if (sink->written + n > sink->max) {
    sink->error = kErrFileTooLarge;
    return 0;
  }
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped.
  while (done < n) {
    ssize_t w = ::write(sink->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      sink->error = plat::win32FromErrno(errno);
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  sink->written += n;
  return n;
}

// A nonzero return makes libcurl abort. It is called even while no data arrives, so a stop request
// also reaches a stalled connection.
int progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_stop ? 1 : 0; }

// The status counts only for CURLE_HTTP_RETURNED_ERROR: 404 becomes file not found, 403 access
// denied, and 500 cannot connect.
u32 mapCurlError(CURLcode code, long httpStatus) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_HTTP_RETURNED_ERROR:
      if (httpStatus == 404 || httpStatus == 410) return plat::kErrFileNotFound;
      if (httpStatus == 401 || httpStatus == 403) return plat::kErrAccessDenied;
      return kErrInternetCannotConnect;
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return plat::kErrFileNotFound;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
      return plat::kErrAccessDenied;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrInternetTimeout;
    case CURLE_PARTIAL_FILE:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return kErrTransferEnded;
    case CURLE_FILESIZE_EXCEEDED:
      return kErrFileTooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
      return kErrInternetBadScheme;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return kErrInternetSecurity;
    case CURLE_OUT_OF_MEMORY:
      return plat::kErrNotEnoughMemory;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrInternetNameNotResolved;
    default:
      return kErrInternetCannotConnect;
  }
}

// call_once makes concurrent first callers wait until libcurl's global setup has run.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

u32 createLocal(const std::string& localFile, int& fd) {
  ::unlink(localFile.c_str());
  // With O_EXCL, a file or link that reappears after the unlink makes the open fail instead of
  // being written through.
  fd = ::open(localFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd < 0 ? plat::win32FromErrno(errno) : 0;
}

// Takes over fd and closes it on success and failure alike. A failed fsync turns a successful
// transfer into an error, so 0 means the data was flushed.
u32 finishLocal(const std::string& localFile, int fd, u32 rc) {
  if (rc == 0 && ::fsync(fd) != 0) rc = plat::win32FromErrno(errno);
  ::close(fd);
  if (rc) ::unlink(localFile.c_str());  // a partial copy is never used
  return rc;
}

// Zero and negative values fall back to the default, so the ini cannot switch off the total
// timeout by giving libcurl a 0.
long iniNumber(const char* key, long def) {
  long v = qnscfgGetProfileInt("Server", key, static_cast<int>(def));
  return v > 0 ? v : def;
}

}  // namespace

TransferLimits configuredTransferLimits() {
  TransferLimits l;
  char ca[520] = {};
  qnscfgGetProfileString("Server", "UpdateCAFile", "", ca, sizeof ca);
  l.caFile = ca;
  l.connectSeconds = iniNumber("UpdateConnectTimeout", l.connectSeconds);
  l.lowSpeedSeconds = iniNumber("UpdateLowSpeedTime", l.lowSpeedSeconds);
  l.totalSeconds = iniNumber("UpdateTimeout", l.totalSeconds);
  // The ini value is in MiB, so the default is shifted down for the lookup and the result back up:
  // 100 gives 104857600 bytes.
  l.maxBytes = static_cast<u64>(iniNumber("UpdateMaxSize", static_cast<long>(l.maxBytes >> 20))) << 20;
  return l;
}

void requestTransferStop() { g_stop = 1; }
bool transferStopRequested() { return g_stop != 0; }

bool isInternetAddress(const std::string& a) {
  for (const char* scheme : {"http://", "https://", "ftp://", "ftps://"})
    if (plat::asciiIStartsWith(a, scheme)) return true;
  return false;
}

std::string addressForLog(const std::string& address) {
  size_t scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  size_t hostStart = scheme + 3;
  size_t hostEnd = address.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = address.size();
  size_t at = address.rfind('@', hostEnd);
  if (at == std::string::npos || at < hostStart) return address;
  return address.substr(0, hostStart) + address.substr(at + 1);
}

u32 fetchAddress(const std::string& url, const std::string& localFile, const TransferLimits& limits) {
  // A refusal here leaves an existing local file untouched; once createLocal has succeeded, each
  // exit must go through finishLocal.
  if (!isInternetAddress(url)) return kErrInternetBadScheme;
  if (g_stop) return kErrTransferEnded;
  globalInit();
  int fd = -1;
  if (u32 rc = createLocal(localFile, fd)) return rc;
  CURL* curl = curl_easy_init();
  if (!curl) return finishLocal(localFile, fd, plat::kErrNotEnoughMemory);
  Sink sink;
  sink.fd = fd;
  sink.max = limits.maxBytes;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  // Redirects only to http(s), a few at most: never to file:// or another scheme.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Without this, the body of a 404 page would be stored as the file and reported as success.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "qnRefresh");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.totalSeconds);
  // Lets libcurl refuse an announced size at once; writeChunk's own count covers servers that
  // announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, limits.caFile.c_str());
  // ftps:// is implicit TLS; ftp:// stays plain unless the server offers TLS.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeChunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // libcurl calls the progress function only when NOPROGRESS is off.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Must be read before the cleanup frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  u32 rc;
  // A stop shows up as a write error or a callback abort, so it is tested first; a transfer that
  // had already completed is kept. Next comes the sink's own error, since mapCurlError would turn
  // CURLE_WRITE_ERROR into cannot connect.
  if (g_stop && code != CURLE_OK)
    rc = kErrTransferEnded;
  else if (code == CURLE_WRITE_ERROR && sink.error)
    rc = sink.error;
  else
    rc = mapCurlError(code, status);
  return finishLocal(localFile, fd, rc);
}

u32 copyLocalFile(const std::string& path, const std::string& localFile, const TransferLimits& limits) {
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The source is opened and checked before createLocal, so an unusable source does not cost an
  // existing local file.
  if (in < 0) return plat::win32FromErrno(errno);
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return plat::kErrAccessDenied;
  }
  int fd = -1;
  if (u32 rc = createLocal(localFile, fd)) {
    ::close(in);
    return rc;
  }
  Sink sink;
  sink.fd = fd;
  sink.max = limits.maxBytes;
  char buf[65536];
  u32 rc = 0;
  for (;;) {
    if (g_stop) {
      rc = kErrTransferEnded;
      break;
    }
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = plat::win32FromErrno(errno);
      break;
    }
    if (n == 0) break;
    if (writeChunk(buf, 1, static_cast<size_t>(n), &sink) != static_cast<size_t>(n)) {
      // A short count without a sink error can only come from the stop flag.
      rc = sink.error ? sink.error : kErrTransferEnded;
      break;
    }
  }
  ::close(in);
  return finishLocal(localFile, fd, rc);
}

}  // namespace qn::refresh
