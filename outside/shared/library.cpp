// Library start, message boxes, error texts, the user's stored strings and credentials, the event
// log and the command lines run on findings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>

#include "client/sync/client_text.h"
#include "outside/shared/clog.h"
#include "outside/shared/config_info.h"
#include "core/ini.h"
#include "outside/shared/credentials.h"
#include "outside/shared/qnshared.h"
#include "platform/res/format_text.h"
#include "platform/win/atomic_file.h"
#include "platform/win/event_log.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"

namespace {

// Holds the services the programs share: configuration lifetime, stored strings, messages, event
// texts and command lines. The first comInitLibrary loads the configuration and publishes it
// through g_pConfigData, and the matching last comFreeLibrary withdraws it. Strings and binary
// values live under this user key, except that names ending in "Pass" go to the credentials file.
// Messages are built from language texts or the library's own, then go to a test sink, an
// installed presenter or standard error, in that order.
constexpr char kUserKey[] = "Software\\Orlex Software\\Quarn32\\3.0";
constexpr char kCredentialsFile[] = "credentials";
constexpr size_t kMaxCredentialsFile = 64 * 1024;
constexpr u32 kErrorNumber = 22059;  // "Error number %u"
constexpr u32 kServerNotStarted = 22062;
constexpr u32 kLinkNotStarted = 22063;

// Guards the use count and the configuration object. g_pConfigData points into g_config and is
// valid only while the count is above zero.
std::mutex g_libMutex;
u32 g_libCount = 0;
std::unique_ptr<CConfigInfo> g_config;

std::mutex g_sinkMutex;
std::function<void(const std::string&)> g_messageSink;
// Null until a window half installs its function; shares g_sinkMutex with the sink.
qn::shared::MessagePresenter g_presenter = nullptr;

// The sink runs while g_sinkMutex is held, and that mutex is not recursive: a sink that shows a
// message or replaces itself would deadlock.
void showMessage(const std::string& text) {
  std::lock_guard l(g_sinkMutex);
  if (g_messageSink) {
    g_messageSink(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// The message part of a text that may hold a title, a TAB and the message.
std::string withoutTitle(const std::string& t) {
  // Splits at the first TAB: "Quarn32\tDone" gives "Done" here and "Quarn32" in titleOf. A text
  // without a TAB is all message and has an empty title.
  size_t tab = t.find('\t');
  return tab == std::string::npos ? t : t.substr(tab + 1);
}

std::string titleOf(const std::string& t) {
  size_t tab = t.find('\t');
  return tab == std::string::npos ? std::string() : t.substr(0, tab);
}

// The window half's box when one is installed and no test sink listens; -1 otherwise.
int present(const qn::shared::MessageRequest& request) {
  // The function pointer is copied under the lock and called after its release, so a box that
  // stays open does not block other threads' messages.
  qn::shared::MessagePresenter presenter;
  {
    std::lock_guard l(g_sinkMutex);
    if (g_messageSink) return -1;
    presenter = g_presenter;
  }
  return presenter ? presenter(request) : -1;
}

std::string credentialsPath() {
  return (std::filesystem::path(plat::userHivePath()).parent_path() / kCredentialsFile).string();
}

// Decides where a string is stored, for loading and saving alike, so both must use this same test.
// Case does not matter: "LoginPASS" qualifies, and so does "Pass" alone.
bool endsWithPass(std::string_view name) {
  return name.size() >= 4 && plat::asciiIEquals(name.substr(name.size() - 4), "Pass");
}

// Parses "name=value" lines; false for a damaged file.
bool parseCredentials(std::string_view text,
                      std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    // Each non-empty line needs a name before its first "=". The value may hold further ones:
    // "a=b=c" is name "a" with value "b=c".
    if (eq == std::string_view::npos || eq == 0) return false;
    out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return true;
}

// One pass over a word: %1, %2, %3 (and "%s", the old name of %1) take their text, %% gives %.
// Inserted texts are not looked at again, so a name holding "%2" stays as it is.
std::string substitute(std::string_view word, const std::string_view (&inserts)[3]) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    const char d = i + 1 < word.size() ? word[i + 1] : '\0';
    // A percent sign before anything else is copied as it is, also at the end of the word. "%%1"
    // gives "%1", because the pair is consumed first and the digit is then plain text.
    if (c == '%' && (d == 's' || (d >= '1' && d <= '3'))) {
      out += inserts[d == 's' ? 0 : d - '1'];
      ++i;
    } else if (c == '%' && d == '%') {
      out += '%';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace qn::shared {

void setMessageSink(std::function<void(const std::string&)> sink) {
  std::lock_guard l(g_sinkMutex);
  g_messageSink = std::move(sink);
}

void setMessagePresenter(MessagePresenter presenter) {
  std::lock_guard l(g_sinkMutex);
  g_presenter = presenter;
}

u32 loadCredential(std::string_view name, std::string& value) {
  value.clear();
  const std::string path = credentialsPath();
  // O_NOFOLLOW makes the open fail if the file itself is a symbolic link; that counts as access
  // denied, as does any open error except a missing file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? plat::kErrFileNotFound : plat::kErrAccessDenied;
  struct stat st {};
  std::string text;
  u32 r = 0;
  // The checks look at the open descriptor, not the path, so the file tested is the very one read,
  // even if the name is replaced meanwhile. The fstat result comes first because st means nothing
  // without it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0 || static_cast<size_t>(st.st_size) > kMaxCredentialsFile) {
    r = plat::kErrAccessDenied;  // someone else could read or change it: not used
  } else {
    r = plat::readToEnd(fd, text);
  }
  ::close(fd);
  if (r != 0) return r;
  std::vector<std::pair<std::string, std::string>> entries;
  if (!parseCredentials(text, entries)) return plat::kErrInvalidData;
  // The entries hold their own copies by now, so the raw text can be overwritten.
  std::fill(text.begin(), text.end(), '\0');
  // The loop runs to the end even after a match, so that each password is wiped. If a name occurs
  // twice, the later value wins.
  for (auto& [k, v] : entries) {
    if (plat::asciiIEquals(k, name)) value = v;
    std::fill(v.begin(), v.end(), '\0');
  }
  return 0;
}

u32 saveCredential(std::string_view name, std::string_view value) {
  // A line break in either part, or "=" in the name, would be read back as a different entry, so
  // such input is rejected before the file is touched.
  if (name.empty() || name.find_first_of("=\n\r") != std::string_view::npos ||
      value.find_first_of("\n\r") != std::string_view::npos) {
    return plat::kErrInvalidParameter;
  }
  const std::string path = credentialsPath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // The lock is taken before the read and kept through the replace, since the new content is built
  // from what was read.
  plat::FileReplaceLock lock;
  if (u32 r = lock.acquire(path, 0600)) return r;
  std::string text;
  struct stat st {};
  if (u32 r = lock.read(text, &st)) return r;
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return plat::kErrAccessDenied;
  std::vector<std::pair<std::string, std::string>> entries;
  // Unlike loading, saving takes a damaged file as empty: the new file then holds at most the
  // entry being saved.
  if (!parseCredentials(text, entries)) entries.clear();
  std::string out;
  bool done = false;
  for (auto& [k, v] : entries) {
    if (plat::asciiIEquals(k, name)) {
      // An empty value writes no line, which is how an entry is removed. The stored spelling of
      // the name is kept, whatever case the caller used.
      if (!value.empty()) out += k + "=" + std::string(value) + "\n";
      done = true;
    } else {
      out += k + "=" + v + "\n";
    }
  }
  // A name not found is appended; removing an absent one adds nothing.
  if (!done && !value.empty()) out += std::string(name) + "=" + std::string(value) + "\n";
  u32 r = lock.replace(out);
  std::fill(out.begin(), out.end(), '\0');
  std::fill(text.begin(), text.end(), '\0');
  return r;
}

}  // namespace qn::shared

QN_API u32 comInitLibrary() {
  std::lock_guard l(g_libMutex);
  // Only the first call loads; later ones just raise the count, and each needs its own
  // comFreeLibrary. The pointer is set after Load, so it does not show a half-filled object.
  if (g_libCount++ == 0) {
    g_config = std::make_unique<CConfigInfo>();
    g_config->Load();
    g_pConfigData = g_config.get();
  }
  return 0;
}

QN_API u32 comFreeLibrary() {
  std::lock_guard l(g_libMutex);
  // A surplus call finds the count at zero and returns before it can wrap round.
  if (g_libCount == 0 || --g_libCount > 0) return 0;
  // The public pointer is cleared before the object goes, so it does not point at a destroyed
  // configuration.
  g_pConfigData = nullptr;
  g_config.reset();
  return 0;
}

QN_API u32 comCheck() { return 0; }

QN_API const char* orxGetVersion() { return "3.0.225"; }

// Returns the length of the text, 0 when none is set. The last byte is forced to zero so that
// strlen stays inside the buffer.
QN_API u32 orxGetOEMHomepage(char* out, u32 size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  qnscfgGetProfileString("Common", "OEMHomepage", "", out, size);
  out[size - 1] = '\0';
  return static_cast<u32>(std::strlen(out));
}

QN_API u32 InitOleForQuarn32() { return 0; }
QN_API void FreeOleForQuarn32() {}
QN_API void comSelfRegister() {}
QN_API void CloseSplash() {}

QN_API u32 comLoadString(char* out, u32 size, const char* name) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!name) return 0;
  std::string value;
  if (endsWithPass(name)) {
    // The result is dropped on purpose of the interface: a missing, refused or damaged file looks
    // to the caller like an empty password, with 0 returned.
    qn::shared::loadCredential(name, value);
  } else {
    plat::regGetString(plat::kHKeyCurrentUser, kUserKey, name, value);
  }
  const size_t n = plat::copyTruncated(out, size, value);
  // The local copy may be a password, so it is wiped before its memory is released.
  std::fill(value.begin(), value.end(), '\0');
  return static_cast<u32>(n);
}

QN_API u32 comSaveString(const char* name, const char* value) {
  if (!name) return plat::kErrInvalidParameter;
  // A null value counts as empty: it removes a credential, while an ordinary name keeps an empty
  // string in the registry.
  if (endsWithPass(name)) return qn::shared::saveCredential(name, value ? value : "");
  return plat::regSetString(plat::kHKeyCurrentUser, kUserKey, name, value ? value : "");
}

QN_API void CodeStringPassword(char*) {}

QN_API u32 ReadRegistry(plat::HKEY key, const char* name, void* data, u32 size) {
  if (!data) return plat::kErrInvalidParameter;
  u32 type = 0;
  u32 stored = 0;
  // The first query asks only for the size. A stored value of 8 bytes asked for as 12 gives 13,
  // and the caller's buffer is left untouched.
  u32 rc = plat::regQueryValue(key, name, &type, nullptr, &stored);
  if (rc != 0) return rc;
  if (stored != size) return 13;  // ERROR_INVALID_DATA: a value of another shape is not ours
  return plat::regQueryValue(key, name, &type, data, &stored);
}

QN_API u32 WriteRegistry(plat::HKEY key, const char* name, const void* data, u32 size) {
  if (!data && size != 0) return plat::kErrInvalidParameter;
  return plat::regSetValue(key, name, plat::kRegBinary, data, size);
}

namespace {

// Runs op on the user's settings key, opened (or created for a write) for the call only.
template <typename Op>
u32 onUserKey(bool create, Op op) {
  plat::HKEY key = 0;
  // A read does not create the key: if it is absent, the caller gets the open's error and op does
  // not run. Once opened, the key is closed whether op succeeds or not.
  u32 rc = create ? plat::regCreateKey(plat::kHKeyCurrentUser, kUserKey, &key)
                  : plat::regOpenKey(plat::kHKeyCurrentUser, kUserKey, &key);
  if (rc != 0) return rc;
  rc = op(key);
  plat::regCloseKey(key);
  return rc;
}

}  // namespace

QN_API u32 comLoadBinary(const char* name, void* data, u32 size) {
  return onUserKey(false, [&](plat::HKEY key) { return ReadRegistry(key, name, data, size); });
}

QN_API u32 comSaveBinary(const char* name, const void* data, u32 size) {
  return onUserKey(true, [&](plat::HKEY key) { return WriteRegistry(key, name, data, size); });
}

QN_API bool GetWin32ErrorString(u32 code, std::string* out) {
  if (!out) return false;
  char buf[260];
  comObtainErrorString(code, buf, sizeof buf, kErrorNumber);
  *out = buf;
  return true;
}

// Looks for a text in order: the language module for the library's own codes, then the system's
// text for codes below 34500, and last the text defaultId with the number filled in. That last
// step also serves codes whose earlier lookup gave nothing.
QN_API u32 comObtainErrorString(u32 code, char* out, u32 size, u32 defaultId) {
  if (!out || size == 0) return 0;
  std::string t;
  // A call to the resident monitor that could not be made (the monitor's RPC layer answers
  // 0x80046400): said as the unreachable service it is, not as a bare number.
  constexpr u32 kResidentCallFailed = 0x80046400, kServiceUnreachable = 1722;
  // Must come before the lookups, so that the replaced code, being below 34500, gets the system's
  // text.
  if (code == kResidentCallFailed) code = kServiceUnreachable;
  // The string ids lie 500 above the codes: 34512 reads string 35012.
  if (code >= 34500 && code < 36000) t = qn::languageString(code - 34500 + 35000);
  // A client's own start failures are what a first run meets most: said, never a bare number.
  if (code == ERROR_QN_SERVER_START) t = qn::languageString(kServerNotStarted);
  if (code == ERROR_QN_LINK_START) t = qn::languageString(kLinkNotStarted);
  if (t.empty() && code < 34500) {
    if (const char* w = plat::win32ErrorText(code)) t = w;
  }
  if (t.empty()) t = plat::formatText(qn::languageString(defaultId), {code});
  return static_cast<u32>(plat::copyTruncated(out, size, t));
}

// Shows an error, warning or notice and returns the presenter's answer, or 1 when no box was
// shown. A cancelled operation is not reported, nor is a call with neither a code nor a text id.
QN_API int ErrorMessage(u32 flags, u32 code, u32 id, void* owner, const char* text, int) {
  if (code == ERROR_QN_CANCELLED || (code == 0 && id == 0)) return 1;
  const std::string formatted = plat::formatText(qn::languageString(id), {text ? text : ""});
  std::string message = withoutTitle(formatted);
  // Without a language text for the id, the caller's own text becomes the message.
  if (message.empty() && text) message = text;
  std::string detail;
  if (code != 0) {
    char err[260];
    comObtainErrorString(code, err, sizeof err, kErrorNumber);
    detail = err;
  }
  const int shown =
      present({flags, titleOf(formatted), message, detail, owner, false, id, text ? text : ""});
  if (shown >= 0) return shown;
  // If several flags are set, error outranks warning and warning outranks notice.
  const char* kind = (flags & MB_QN_ERROR)     ? "error"
                     : (flags & MB_QN_WARNING) ? "warning"
                     : (flags & MB_QN_NOTICE)  ? "notice"
                                               : "message";
  std::string line = std::string("Quarn32 ") + kind + ": " + message;
  if (!detail.empty()) line += " (" + detail + ")";
  showMessage(line);
  return 1;
}

// Questions and notices the library's callers ask for by its own codes, not by language strings
// (whose ids these codes would otherwise name: string 11 is "Behaviour Blocker"). A notice tells
// and asks nothing.
struct OwnQuestion {
  u32 code;
  bool notice;
  const char* text;
};
// Each text is a title, a TAB and the message; "%s" takes the text passed to Confirm. These codes
// are searched before the language strings.
constexpr OwnQuestion kOwnQuestions[] = {
    {11, false, "Quarn32\tA scan is running. Do you want to stop it and close Quarn32?"},
    {12, false,
     "Quarn32\tInfected files the last scan found have not been dealt with yet. Do you want to "
     "go on?"},
    {13, false, "Quarn32\tA scan is running. Do you want to stop it and switch to the console?"},
    {14, false,
     "Quarn32\tInfected files the last scan found have not been dealt with yet. Do you want to "
     "switch to the console?"},
    {256, true, "Quarn32\t%s result(s) processed successfully."},
    {257, true, "Quarn32\t%s result(s) could not be processed."},
    {262, true,
     "Quarn32\tThe virus definitions are out of date: new viruses are not found. Update them."},
    {265, true, "Quarn32\tAll infected files have been dealt with."},
    {267, true,
     "Quarn32\tNo virus definitions are installed: scans find no viruses until they are."},
    {269, true, "Quarn32\t%s is already in the list."},
};

// Returns 6 for yes and 7 for no, the Windows message box values. With no box to ask in, a
// question counts as answered no, so callers must treat 7 as the outcome that changes nothing.
QN_API int Confirm(u32 id, void* owner, const char* text) {
  const OwnQuestion* own = nullptr;
  for (const OwnQuestion& q : kOwnQuestions)
    if (q.code == id) own = &q;
  if (own && own->notice) {
    const std::string formatted = plat::formatText(own->text, {text ? text : ""});
    const std::string told = withoutTitle(formatted);
    if (present({MB_QN_NOTICE, titleOf(formatted), told, "", owner, false, id, ""}) < 0)
      showMessage("Quarn32 notice: " + told);
    // A notice has nothing to decide, so it returns 6 whatever the presenter answered.
    return 6;
  }
  const std::string formatted =
      plat::formatText(own ? own->text : qn::languageString(id), {text ? text : ""});
  std::string q = withoutTitle(formatted);
  if (q.empty() && text) q = text;
  const int shown = present({0, titleOf(formatted), q, "", owner, true, id, text ? text : ""});
  if (shown >= 0) return shown;
  showMessage("Quarn32 question: " + q + " (no one to answer: no)");
  return 7;
}

CLog::CLog(const char* source) : source_(source && *source ? source : "Quarn32") {}

std::string CLog::EventText(u32 eventId, const char* text1, const char* text2) {
  std::string t = qn::languageMessage(eventId, {text1 ? text1 : "", text2 ? text2 : ""});
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  // Without a message text the id and inserts still get logged: 0xC0000007 with "a.exe" and "x"
  // gives "Event 0xC0000007: a.exe, x".
  if (t.empty()) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", eventId);
    t = std::string("Event ") + id;
    if (text1 && *text1) t += std::string(": ") + text1;
    if (text2 && *text2) t += std::string(", ") + text2;
  }
  return t;
}

bool CLog::LogEvent(u32 eventId, const char* text1, const char* text2) {
  static constexpr plat::EventSeverity kBySeverity[] = {
      plat::EventSeverity::kSuccess, plat::EventSeverity::kInformation,
      plat::EventSeverity::kWarning, plat::EventSeverity::kError};
  // The top two bits of the id are its severity: 0xC0000007 >> 30 is 3, an error. Two bits give 0
  // to 3, so the index stays within the four entries.
  plat::reportEvent(source_, kBySeverity[eventId >> 30], EventText(eventId, text1, text2));
  return true;
}

// Starts each command line without waiting for it to finish. A line that fails to start does not
// stop the later ones; the first such error is returned, or 0.
QN_API u32 comRunCmdLines(const std::vector<std::string>& lines, const char* object,
                          const char* virus, const char* task) {
  const std::string_view inserts[] = {object ? object : "", virus ? virus : "", task ? task : ""};
  u32 first = 0;
  for (const std::string& line : lines) {
    std::vector<std::string> argv = plat::splitCommandLine(line);
    if (argv.empty()) continue;
    // Inserts go in after the split, so a file name with spaces stays one argument: "notify %1"
    // with "/tmp/my file" gives two words, not three.
    for (std::string& word : argv) word = substitute(word, inserts);
    plat::SpawnedProcess p;
    if (u32 r = plat::spawnWithPidfd(argv, p)) {
      if (!first) first = r;
      continue;
    }
    // The program runs on its own; a thread reaps it so that it leaves no zombie.
    std::thread([fd = p.pidfd] {
      // The thread works on its own copy of the descriptor, because p ends with this pass of the
      // loop. It closes the descriptor only after the reap, which needs it.
      u32 code = 0;
      plat::reapProcess(fd, code);
      plat::closeProcessHandle(fd);
    }).detach();
  }
  return first;
}
