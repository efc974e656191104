/*
 * Checks mail data and gets a message out in one of two ways: sendSmtp delivers it to a relay
 * through libcurl, and openInMailClient hands it to the desktop's mail program through xdg-email.
 * parseSmtpRelay turns a setting into the URL and TLS choice that sendSmtp uses. Both ways check
 * the message before anything else, because its fields end up in mail headers or in another
 * program's arguments. libcurl is loaded at run time and reached only through the function table
 * that curl returns.
 */
#include "platform/mail/mail.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/win/module.h"
#include "platform/win/spawn.h"
#include "platform/win/text.h"
#include "platform/win/wait.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

// sendSmtp puts an address between angle brackets, and xdg-email works with mailto URLs, so
// brackets, separators, quotes and the characters special in such a URL are refused.
constexpr std::string_view kAddressForbidden = " \t?&%\"',;<>()[]\\";
constexpr size_t kMaxHeaderText = 200;
constexpr size_t kMaxHost = 253;

bool allowedHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

// Decides from the text alone, without a name lookup: a name other than localhost does not count
// even if it resolves to this machine. IPv6 addresses are expected in brackets, as parseSmtpRelay
// leaves them.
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

// The sender is not looked at here, since only sendSmtp uses it and checks it itself.
bool messageValid(const MailMessage& m) {
  if (!mailAddressValid(m.to) || !mailHeaderTextValid(m.subject)) return false;
  for (const std::string& a : m.attachments) {
    // A path with a NUL inside would be cut there once it is passed on as a C string.
    if (a.empty() || a.find('\0') != std::string::npos) return false;
  }
  return true;
}

// libcurl and the libraries it needs (TLS, Kerberos, LDAP and more) cost every program of the
// suite tens of milliseconds at its start, while only a mail sent through a relay uses them: they
// are loaded on that first mail.
struct Curl {
  Module module;
  // These types must match libcurl's own declarations: the entries are looked up by name at run
  // time, so the compiler cannot compare them.
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* c) = nullptr;
  CURLcode (*easy_setopt)(CURL* c, CURLoption option, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* c) = nullptr;
  const char* (*easy_strerror)(CURLcode rc) = nullptr;
  curl_slist* (*slist_append)(curl_slist* l, const char* text) = nullptr;
  void (*slist_free_all)(curl_slist* l) = nullptr;
  curl_mime* (*mime_init)(CURL* c) = nullptr;
  void (*mime_free)(curl_mime* m) = nullptr;
  curl_mimepart* (*mime_addpart)(curl_mime* m) = nullptr;
  CURLcode (*mime_data)(curl_mimepart* part, const char* data, size_t size) = nullptr;
  CURLcode (*mime_type)(curl_mimepart* part, const char* type) = nullptr;
  CURLcode (*mime_encoder)(curl_mimepart* part, const char* encoding) = nullptr;
  CURLcode (*mime_filedata)(curl_mimepart* part, const char* file) = nullptr;
};

// The loaded library with every entry found and set up, or null.
const Curl* curl() {
  // The static is set up once, even when two threads send their first mail together. A failure is
  // remembered too: later calls get null without another attempt.
  static Curl* loaded = [] {
    Curl& c = *new Curl;  // kept loaded to the end, as a linked library would be
    c.module = Module("libcurl.so.4");
    if (!c.module.loaded()) return static_cast<Curl*>(nullptr);
    bool all = true;
    auto bind = [&](auto& entry, const char* name) { all &= c.module.bind(entry, name); };
    bind(c.global_init, "curl_global_init");
    bind(c.easy_init, "curl_easy_init");
    bind(c.easy_cleanup, "curl_easy_cleanup");
    bind(c.easy_setopt, "curl_easy_setopt");
    bind(c.easy_perform, "curl_easy_perform");
    bind(c.easy_strerror, "curl_easy_strerror");
    bind(c.slist_append, "curl_slist_append");
    bind(c.slist_free_all, "curl_slist_free_all");
    bind(c.mime_init, "curl_mime_init");
    bind(c.mime_free, "curl_mime_free");
    bind(c.mime_addpart, "curl_mime_addpart");
    bind(c.mime_data, "curl_mime_data");
    bind(c.mime_type, "curl_mime_type");
    bind(c.mime_encoder, "curl_mime_encoder");
    bind(c.mime_filedata, "curl_mime_filedata");
    // The global setup runs only when every entry was found, and inside the one-time
    // initialisation, so it cannot run twice.
    if (!all || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return static_cast<Curl*>(nullptr);
    return &c;
  }();
  return loaded;
}

// One deleter type serves the three kinds of libcurl objects; the overload picks the matching free
// function. It needs the table because those functions are not linked.
struct CurlDeleter {
  const Curl* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
  void operator()(curl_mime* m) const { api->mime_free(m); }
};

}  // namespace

// Wants exactly one @ with text on both sides, and at most 254 bytes. A leading dash is refused
// because the address becomes a bare argument of xdg-email, which would read it as an option.
bool mailAddressValid(std::string_view a) {
  if (a.empty() || a.size() > 254 || a.front() == '-') return false;
  size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size() ||
      a.find('@', at + 1) != std::string_view::npos)
    return false;
  for (unsigned char c : a) {
    // The byte is unsigned, so those from 0x80 up pass and UTF-8 addresses are accepted.
    if (c < 0x21 || c == 0x7F ||
        kAddressForbidden.find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

bool mailHeaderTextValid(std::string_view t) {
  if (t.size() > kMaxHeaderText) return false;
  for (unsigned char c : t) {
    // A carriage return or line feed would start another header line. Tabs are refused as well;
    // empty text passes.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Takes an optional scheme, a host and an optional port: relay:587 gives plain smtp, host relay
// and port 587. The URL is assigned last, so after a failure it is empty, which sendSmtp refuses.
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
    // The brackets must hold a literal IPv6 address, not a name.
    if (inner.empty() || inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return false;
    text.remove_prefix(close + 1);
    if (!text.empty()) {
      if (text.front() != ':') return false;
      port = text.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // An IPv6 address without brackets does not get through: ::1 leaves an empty host, and fe80::1
    // a port that starts with a colon.
    size_t colon = text.find(':');
    host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      // A colon with nothing after it is an error, not a request for the default port.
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
    // Five digits reach 99999 at most, so the sum cannot overflow before the range check. Leading
    // zeros vanish: 00025 becomes 25 in the URL.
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
  // lstat does not follow a link, so a symbolic link fails the regular-file test. The file must
  // belong to the effective user and give nothing to others: mode 0600 passes, while 0640 leaves
  // 040 and is refused.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return path;
}

// Returns 0 once libcurl reports the transfer as done, else an error code, in most cases with a
// text in errorText. The lists and the MIME tree are only referenced by the handle, so they have
// to stay alive until easy_perform returns.
u32 sendSmtp(const SmtpRelay& relay, const MailMessage& m, const SmtpOptions& options,
             std::string& errorText) {
  errorText.clear();
  if (!messageValid(m) || !mailAddressValid(m.from) || relay.url.empty()) {
    errorText = "invalid address or header";
    return kErrInvalidParameter;
  }
  const Curl* api = curl();
  if (!api) {
    errorText = "libcurl cannot be loaded";
    return kErrNotSupported;
  }
  const CurlDeleter free{api};
  std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init(), free);
  if (!curl) return kErrNotEnoughMemory;
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {};
  api->easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  api->easy_setopt(c, CURLOPT_URL, relay.url.c_str());
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Plain text only to a relay on this machine; elsewhere TLS or nothing.
  api->easy_setopt(
      c, CURLOPT_USE_SSL,
      static_cast<long>(relay.loopback && !relay.implicitTls ? CURLUSESSL_TRY : CURLUSESSL_ALL));
  api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) api->easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str());
  // Keeps libcurl from using signals for its timeouts, which would affect the other threads of the
  // process.
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectSeconds);
  api->easy_setopt(c, CURLOPT_TIMEOUT, options.totalSeconds);
  if (!options.netrc.empty()) {
    // The relay URL never carries a login, as parseSmtpRelay allows no @ in a host, so credentials
    // can come from this file. Optional means that a host without an entry is still tried.
    api->easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    api->easy_setopt(c, CURLOPT_NETRC_FILE, options.netrc.c_str());
  } else {
    api->easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  }
  const std::string from = "<" + m.from + ">", to = "<" + m.to + ">";
  api->easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  std::unique_ptr<curl_slist, CurlDeleter> rcpt(api->slist_append(nullptr, to.c_str()), free);
  api->easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

  std::unique_ptr<curl_slist, CurlDeleter> headers(nullptr, free);
  for (const std::string& h : {"From: " + from, "To: " + to, "Subject: " + m.subject}) {
    curl_slist* l = api->slist_append(headers.get(), h.c_str());
    if (!l) return kErrNotEnoughMemory;
    // slist_append returns the head of the list, which from the second header on is the pointer
    // already held. Without the release, reset would free the list it is about to keep.
    headers.release();
    headers.reset(l);
  }
  api->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, CurlDeleter> mime(api->mime_init(c), free);
  curl_mimepart* body = api->mime_addpart(mime.get());
  api->mime_data(body, m.body.data(), m.body.size());
  api->mime_type(body, "text/plain; charset=utf-8");
  api->mime_encoder(body, "quoted-printable");
  for (const std::string& file : m.attachments) {
    curl_mimepart* part = api->mime_addpart(mime.get());
    // Setting the file fails when it cannot be read, so a missing attachment stops the mail before
    // any connection is made.
    if (api->mime_filedata(part, file.c_str()) != CURLE_OK) {
      errorText = "cannot attach " + file;
      return kErrGenFailure;
    }
    api->mime_type(part, "application/octet-stream");
    api->mime_encoder(part, "base64");
  }
  api->easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

  CURLcode rc = api->easy_perform(c);
  if (rc == CURLE_OK) return 0;
  // libcurl does not fill the buffer for every failure; the general text for the code takes its
  // place then.
  errorText = error[0] ? error : api->easy_strerror(rc);
  return rc == CURLE_OPERATION_TIMEDOUT ? kErrTimeout : kErrGenFailure;
}

// Each value is an argument of its own, so spaces and quotes in a subject or path need no
// escaping. The address goes last, after the options; sender and body are not passed on.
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
  // Without an X or Wayland display there is nowhere for a mail window to open.
  if ((!x || !*x) && (!w || !*w)) return false;
  const char* path = std::getenv("PATH");
  std::string_view p = path ? path : "";
  while (true) {
    size_t colon = p.find(':');
    std::string dir(p.substr(0, colon));
    // Looks in the PATH directories in order and skips empty entries: /usr/bin::/bin is tried as
    // /usr/bin and /bin.
    if (!dir.empty() && ::access((dir + "/xdg-email").c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    p.remove_prefix(colon + 1);
  }
}

// Success means that xdg-email ended with 0 or was still running after waitMs, not that a mail was
// sent.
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
    // The child still has to be waited for after this function returns, or it would stay a zombie
    // when it ends. The thread takes pid by value because it outlives this call.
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
