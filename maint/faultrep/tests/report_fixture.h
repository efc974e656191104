// Test pieces for problem reports: product folders holding secrets, an SMTP sink (aiosmtpd
// writing a Maildir) and the reading back of what it received.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ini.h"
#include "core/tests/free_port.h"
#include "core/tests/smtp_sink.h"
#include "engine/tasks/tasks_file.h"
#include "maint/faultrep/report_files.h"
#include "platform/win/spawn.h"
#include "platform/win/wait.h"

namespace qn::faultrep::testing {

namespace fs = std::filesystem;
using qn::test::freePort;
using qn::test::SmtpSink;

// Every secret the fixture's files hold; none may reach a report.
inline const std::vector<std::string> kSecrets = {
    "Adm1nSecret", "Sp3cialSecret", "Ftp5ecret", "Al3rtSecret", "UserDigestSecret", "LinkedSecret",
};

inline std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string makeTempDir(const char* tag) {
  std::string pattern = (fs::temp_directory_path() / (std::string(tag) + ".XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

// RW and LOG folders with the suite's files, secrets in all of them, plus a log that is a
// link to a file elsewhere (never to be followed) and a mixed-case ini name.
struct ProductFolders {
  std::string root, rw, log, outside;

  explicit ProductFolders(const std::string& base) : root(base) {
    rw = root + "/rw/";
    log = root + "/log/";
    outside = root + "/outside/";
    for (const std::string& d : {rw, log, outside}) fs::create_directories(d);
    tasks::PropertyBlock task;
    task.set("TaskName", "Daily");
    task.set("NetAlert", "SMTP:ops@example.com;PASS:Al3rtSecret\rProfile");
    std::vector<u8> image = tasks::buildTasksFile({task});
    writeText(rw + "orx32c.dat", std::string(image.begin(), image.end()));
    writeText(rw + "orx32s.dat", "UserDigestSecret");
    std::string section, key, value;
    iniEncipher("Server", section);
    std::string ini = "[Encryption]\r\nEnabled=1\r\n[" + section + "]\r\n";
    for (auto [k, v] : {std::pair{"AdministratorPassword", "Adm1nSecret"},
                        {"SpecialUserPassword", "Sp3cialSecret"},
                        {"Locale", "1033"}}) {
      iniEncipher(k, key);
      iniEncipher(v, value);
      ini += key + "=" + value + "\r\n";
    }
    writeText(rw + "Quarn32.ini", ini);
    writeText(rw + "update32.ini", "[Source]\r\nUrl=ftp://upd:Ftp5ecret@updates.example.com/\r\n");
    writeText(log + "lastinit.log",
              "init ok\r\nsource ftp://upd:Ftp5ecret@updates.example.com/\r\n");
    writeText(outside + "secret.txt", "LinkedSecret");
    fs::create_symlink(outside + "secret.txt", log + "lastupd.log");
  }

  ReportSources sources(const std::string& tempRoot) const {
    ReportSources s;
    s.ro = rw;
    s.rw = rw;
    s.log = log;
    s.tempRoot = tempRoot;
    s.hostName = "testhost";
    return s;
  }
};

// Runs a command and gives its standard output.
inline std::string commandOutput(const std::vector<std::string>& argv, const std::string& scratch) {
  u32 code = 0;
  plat::runProcess(argv, 60000, scratch, code);
  std::string text = readText(scratch);
  fs::remove(scratch);
  return text;
}

}  // namespace qn::faultrep::testing
