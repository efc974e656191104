#include "platform/mail/mail.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win/spawn.h"
#include "platform/win/text.h"
#include "platform/win/wait.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

constexpr std::string_view kAddressForbidden = " \t?&%\"',;<>()[]\\";
constexpr size_t kMaxHeaderText = 200;
constexpr size_t kMaxHost = 253;

bool allowedHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

bool loopbackHost(const std::string& host) {
  if (asciiIEquals(host, "localhost")) return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[') {
    in6_addr a6{};
    std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  return false;
}

bool messageValid(const MailMessage& m) {
  if (!mailAddressValid(m.to) || !mailHeaderTextValid(m.subject)) return false;
  for (const std::string& a : m.attachments) {
    if (a.empty() || a.find('\0') != std::string::npos) return false;
  }
  return true;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

bool mailAddressValid(std::string_view a) {
  if (a.empty() || a.size() > 254 || a.front() == '-') return false;
  size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size() ||
      a.find('@', at + 1) != std::string_view::npos)
    return false;
  for (unsigned char c : a) {
    if (c < 0x21 || c == 0x7F ||
        kAddressForbidden.find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

bool mailHeaderTextValid(std::string_view t) {
  if (t.size() > kMaxHeaderText) return false;
  for (unsigned char c : t) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool parseSmtpRelay(std::string_view text, SmtpRelay& out) {
  out = SmtpRelay{};
  std::string_view scheme = "smtp";
  size_t sep = text.find("://");
  if (sep != std::string_view::npos) {
    scheme = text.substr(0, sep);
    text.remove_prefix(sep + 3);
    if (!asciiIEquals(scheme, "smtp") && !asciiIEquals(scheme, "smtps")) return false;
  }
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  out.implicitTls = asciiIEquals(scheme, "smtps");
  std::string host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(text.substr(0, close + 1));
    std::string inner = host.substr(1, host.size() - 2);
    in6_addr a6{};
    if (inner.empty() || inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return false;
    text.remove_prefix(close + 1);
    if (!text.empty()) {
      if (text.front() != ':') return false;
      port = text.substr(1);
      if (port.empty()) return false;
    }
  } else {
    size_t colon = text.find(':');
    host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || host.size() > kMaxHost || host.front() == '-' || host.front() == '.')
      return false;
    for (char c : host) {
      if (!allowedHostChar(c)) return false;
    }
  }
  unsigned long number = out.implicitTls ? 465 : 25;
  if (!port.empty()) {
    if (port.size() > 5) return false;
    number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0 || number > 65535) return false;
  }
  out.loopback = loopbackHost(host);
  out.url =
      std::string(out.implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(number);
  return true;
}

std::string userNetrcFile() {
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return {};
  std::string path = std::string(home) + "/.netrc";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return path;
}

u32 sendSmtp(const SmtpRelay& relay, const MailMessage& m, const SmtpOptions& options,
             std::string& errorText) {
  errorText.clear();
  if (!messageValid(m) || !mailAddressValid(m.from) || relay.url.empty()) {
    errorText = "invalid address or header";
    return kErrInvalidParameter;
  }
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return kErrNotEnoughMemory;
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, relay.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Plain text only to a relay on this machine; elsewhere TLS or nothing.
  curl_easy_setopt(
      c, CURLOPT_USE_SSL,
      static_cast<long>(relay.loopback && !relay.implicitTls ? CURLUSESSL_TRY : CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.totalSeconds);
  if (!options.netrc.empty()) {
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    curl_easy_setopt(c, CURLOPT_NETRC_FILE, options.netrc.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  }
  const std::string from = "<" + m.from + ">", to = "<" + m.to + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  std::unique_ptr<curl_slist, CurlDeleter> rcpt(curl_slist_append(nullptr, to.c_str()));
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const std::string& h : {"From: " + from, "To: " + to, "Subject: " + m.subject}) {
    curl_slist* l = curl_slist_append(headers.get(), h.c_str());
    if (!l) return kErrNotEnoughMemory;
    headers.release();
    headers.reset(l);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(c));
  curl_mimepart* body = curl_mime_addpart(mime.get());
  curl_mime_data(body, m.body.data(), m.body.size());
  curl_mime_type(body, "text/plain; charset=utf-8");
  curl_mime_encoder(body, "quoted-printable");
  for (const std::string& file : m.attachments) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (curl_mime_filedata(part, file.c_str()) != CURLE_OK) {
      errorText = "cannot attach " + file;
      return kErrGenFailure;
    }
    curl_mime_type(part, "application/octet-stream");
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return 0;
  errorText = error[0] ? error : curl_easy_strerror(rc);
  return rc == CURLE_OPERATION_TIMEDOUT ? kErrTimeout : kErrGenFailure;
}

std::vector<std::string> mailClientArgv(const MailMessage& m) {
  std::vector<std::string> argv{"xdg-email"};
  if (!m.subject.empty()) {
    argv.push_back("--subject");
    argv.push_back(m.subject);
  }
  for (const std::string& a : m.attachments) {
    argv.push_back("--attach");
    argv.push_back(a);
  }
  argv.push_back(m.to);
  return argv;
}

bool mailClientAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) return false;
  const char* path = std::getenv("PATH");
  std::string_view p = path ? path : "";
  while (true) {
    size_t colon = p.find(':');
    std::string dir(p.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/xdg-email").c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    p.remove_prefix(colon + 1);
  }
}

u32 openInMailClient(const MailMessage& m, u32 waitMs, std::string& errorText) {
  errorText.clear();
  if (!messageValid(m)) {
    errorText = "invalid address or header";
    return kErrInvalidParameter;
  }
  pid_t pid = 0;
  if (u32 rc = spawnProcess(mailClientArgv(m), {}, pid)) {
    errorText = "xdg-email cannot be started";
    return rc;
  }
  u32 code = 0;
  if (!waitProcess(pid, waitMs, code)) {
    std::thread([pid] {
      u32 ignored = 0;
      waitProcess(pid, kInfinite, ignored);
    }).detach();
    return 0;
  }
  if (code == 0) return 0;
  errorText = "xdg-email ended with code " + std::to_string(code);
  return kErrGenFailure;
}

}  // namespace plat
