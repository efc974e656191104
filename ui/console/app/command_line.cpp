/*
 * Turns the console's arguments into flags, task names, computers to log in to and the account for
 * them. The constructor first loads the account from the settings; ParseCommandLine then tells
 * options from plain words, and ParseParam replaces those defaults or appends to the lists. When
 * an account option is repeated, the later one wins.
 */
#include "ui/console/app/command_line.h"

#include <strings.h>
#include <sys/stat.h>

#include <new>
#include <string_view>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/win/atomic_file.h"
#include "platform/win/win_error.h"

CConsoleCommandLine* g_pCommandLine = nullptr;

namespace {

// A password file holds one line.
constexpr size_t kMaxPasswordFile = 4096;

// The length test comes first because a string_view need not end in a zero byte, and strncasecmp
// must not read past it.
bool startsWithNoCase(std::string_view word, std::string_view prefix) {
  return word.size() >= prefix.size() &&
         ::strncasecmp(word.data(), prefix.data(), prefix.size()) == 0;
}

bool equalsNoCase(std::string_view word, std::string_view other) {
  return word.size() == other.size() && startsWithNoCase(word, other);
}

// A word of the user's settings, whole however long it is.
std::string loadSetting(const char* name) {
  // A result that fills the buffer may have been cut, so the size doubles from 260 and the call is
  // repeated. Growth ends at 66560 bytes, the first size of at least 64 KiB, and that result is
  // taken as it is.
  std::string buffer(260, '\0');
  for (;;) {
    const u32 n = comLoadString(buffer.data(), static_cast<u32>(buffer.size()), name);
    if (n + 1 < buffer.size() || buffer.size() >= 64 * 1024) {
      std::string value(buffer.data(), n);
      std::fill(buffer.begin(), buffer.end(), '\0');
      return value;
    }
    std::fill(buffer.begin(), buffer.end(), '\0');
    buffer.assign(buffer.size() * 2, '\0');
  }
}

// Keep this list in step with ParseParam(): an option missing here would still work with '-', but
// with '/' it would become a task name.
bool isConsoleOption(std::string_view word) {
  return equalsNoCase(word, "min") || equalsNoCase(word, "batch") ||
         startsWithNoCase(word, "enh:") || startsWithNoCase(word, "user:") ||
         startsWithNoCase(word, "group:") || startsWithNoCase(word, "pass:");
}

// The writes go through a volatile pointer so that the compiler cannot drop them as stores to
// memory that is about to be released.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = '\0';
  text.clear();
  text.shrink_to_fit();
}

}  // namespace

CConsoleCommandLine::CConsoleCommandLine() {
  const bool last = g_pConfigData && g_pConfigData->IsFlags(kConfigFlags, kConfigAutologinLast);
  loginPassword = loadSetting(last ? "LastPass" : "AutologinPass");
  loginUser = loadSetting(last ? "LastUser" : "AutologinUser");
  loginGroup = loadSetting(last ? "LastGroup" : "AutologinGroup");
  // Only the stored password goes through this call, in its own buffer; one given by an option is
  // kept as given.
  CodeStringPassword(loginPassword.data());
}

CConsoleCommandLine::~CConsoleCommandLine() { WipePassword(); }

void CConsoleCommandLine::WipePassword() { wipe(loginPassword); }

void CConsoleCommandLine::ParseParam(const std::string& word, bool isFlag, bool) {
  if (!isFlag) {
    // When memory runs out the word is dropped and parsing goes on.
    try {
      taskNames.push_back(word);
    } catch (const std::bad_alloc&) {
    }
    return;
  }
  // The order of the tests matters: "pass:@" has to come before "pass:", which would otherwise
  // take "@" and the file name as the password. An option that matches none of them is ignored.
  const std::string_view option(word);
  if (equalsNoCase(option, "min")) {
    cmdFlags |= CMD_MINIMIZED;
  } else if (equalsNoCase(option, "batch")) {
    cmdFlags |= CMD_BATCH;
  } else if (startsWithNoCase(option, "enh:")) {
    const std::string_view list = option.substr(4);
    // For example, "a;;b;" gives "a", "" and "b".
    size_t start = 0;
    // Empty pieces count, but nothing follows a final separator.
    while (start < list.size()) {
      const size_t end = list.find(';', start);
      const std::string_view piece =
          list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      try {
        loginComputers.emplace_back(piece);
      } catch (const std::bad_alloc&) {
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  } else if (startsWithNoCase(option, "user:")) {
    loginUser = word.substr(5);
  } else if (startsWithNoCase(option, "group:")) {
    loginGroup = word.substr(6);
  } else if (startsWithNoCase(option, "pass:@")) {
    // The password from a file only the user can read, so that it never shows among the
    // process's arguments.
    passwordFile = word.substr(6);
    std::string text;
    struct stat st {};
    u32 rc = plat::readPrivateFile(word.substr(6), text, kMaxPasswordFile, &st);
    if (rc == 0) {
      // Only the first line counts. Without a line end the position is npos and the whole text is
      // taken. The old password is wiped only after a successful read, so a failed one leaves it
      // in place.
      const size_t end = text.find_first_of("\r\n");
      wipe(loginPassword);
      loginPassword.assign(text, 0, end);
      passwordFileError = 0;
    } else {
      passwordFileError = rc;
    }
    wipe(text);
  } else if (startsWithNoCase(option, "pass:")) {
    wipe(loginPassword);
    loginPassword = word.substr(5);
  }
}

void CConsoleCommandLine::ParseCommandLine(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool last = i + 1 == args.size();
    if (!arg.empty() && arg[0] == '-') {
      ParseParam(arg.substr(1), true, last);
    } else if (!arg.empty() && arg[0] == '/' && isConsoleOption(std::string_view(arg).substr(1))) {
      // "/min" comes here, while a path such as "/home/user/list" goes on to be a task name.
      ParseParam(arg.substr(1), true, last);
    } else {
      ParseParam(arg, false, last);
    }
  }
}
