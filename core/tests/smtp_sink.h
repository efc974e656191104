// An SMTP sink for tests of what the suite mails: aiosmtpd on a loopback port, writing what it
// receives into a Maildir, and a reader of that Maildir.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/free_port.h"
#include "core/tests/poll_until.h"
#include "platform/win/spawn.h"
#include "platform/win/wait.h"

namespace qn::test {

inline bool portAccepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// aiosmtpd on a loopback port, writing what it receives into a Maildir; with a certificate it
// offers (and demands) STARTTLS.
class SmtpSink {
 public:
  SmtpSink(const std::string& maildir, const std::string& cert = {}, const std::string& key = {})
      : maildir_(maildir), port_(freePort()) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port_)};
    if (!cert.empty()) argv.insert(argv.end(), {"--tlscert", cert, "--tlskey", key});
    argv.insert(argv.end(), {"-c", "aiosmtpd.handlers.Mailbox", maildir});
    if (plat::spawnProcess(argv, {}, pid_) != 0) return;
    pollUntil([&] { return portAccepts(port_); }, kWaitDeadline, std::chrono::milliseconds(50));
  }
  ~SmtpSink() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    u32 code = 0;
    if (!plat::waitProcess(pid_, 20000, code)) {
      ::kill(pid_, SIGKILL);
      plat::waitProcess(pid_, plat::kInfinite, code);
    }
  }
  bool up() const { return pid_ > 0 && portAccepts(port_); }
  int port() const { return port_; }

  // The key=value lines read_mail.py prints; attachments land in outDir.
  std::vector<std::string> read(const std::string& outDir) const {
    std::string listing = outDir + "/listing.txt";
    u32 code = 0;
    std::string script = std::string(std::getenv("QN_SOURCE_DIR")) + "/core/tests/read_mail.py";
    plat::runProcess({"/usr/bin/python3", script, maildir_, outDir}, 60000, listing, code);
    std::vector<std::string> lines;
    std::ifstream file(listing, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string maildir_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace qn::test
