#include "platform/win/service_manager.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/win/atomic_file.h"
#include "platform/win/named_object.h"
#include "platform/win/spawn.h"
#include "platform/win/systemd_api.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

std::atomic<ServiceManager*> gOverride{nullptr};

std::string oneLine(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

u32 systemctl(const std::vector<std::string>& args, std::string* firstLine = nullptr) {
  // Staging roots and tests name a systemctl of their own.
  const char* program = std::getenv("QUARN32_SYSTEMCTL");
  std::vector<std::string> argv = {program && *program ? program : "/usr/bin/systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!firstLine) {
    pid_t pid;
    if (u32 rc = spawnProcess(argv, {}, pid)) return rc;
    u32 code = 0;
    waitProcess(pid, kInfinite, code);
    return code == 0 ? 0 : kErrGenFailure;
  }
  // Output wanted: through a private file in the temporary folder.
  char tmpl[] = "/tmp/qnsvc.XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return lastErrorFromErrno();
  ::close(fd);
  pid_t pid;
  u32 rc = spawnProcess(argv, {}, pid, tmpl);
  u32 code = 0;
  if (rc == 0) waitProcess(pid, kInfinite, code);
  std::ifstream in(tmpl);
  std::getline(in, *firstLine);
  ::unlink(tmpl);
  return rc;
}

}  // namespace

// Quoted for a unit file's command line: double quotes, with backslash, quote and '%' escaped
// ("%" is the specifier character and "$" starts a variable).
std::string quoteArg(const std::string& a) {
  std::string out = "\"";
  for (char c : a) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (c == '$') {
      out += "$$";
      continue;
    }
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string renderServiceUnit(const ServiceUnit& unit) {
  std::string s = "[Unit]\nDescription=" + oneLine(unit.description) + "\n";
  if (!unit.after.empty())
    s += "After=" + oneLine(unit.after) + "\nRequires=" + oneLine(unit.after) + "\n";
  s += "\n[Service]\nType=notify\nNotifyAccess=main\n";
  auto command = [](const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) line += (i ? " " : "") + quoteArg(argv[i]);
    return line;
  };
  if (!unit.execStartPre.empty()) s += "ExecStartPre=-" + command(unit.execStartPre) + "\n";
  s += "ExecStart=" + command(unit.execStart);
  s += "\nKillSignal=SIGTERM\nTimeoutStopSec=90\n";
  if (unit.openFilesLimit) s += "LimitNOFILE=" + std::to_string(unit.openFilesLimit) + "\n";
  if (!unit.user.empty()) s += "User=" + oneLine(unit.user) + "\n";
  return s;
}

std::string serviceUnitDirectory() {
  const char* d = std::getenv("QUARN32_SYSTEMD_UNIT_DIR");
  return d && *d ? d : "/etc/systemd/system";
}

std::string ServiceManager::unitPath(const std::string& unitName) const {
  return serviceUnitDirectory() + "/" + unitName;
}

void ServiceManager::reload() {
  // A unit folder of one's own (tests, staging) is not the manager's: nothing to reload.
  if (std::getenv("QUARN32_SYSTEMD_UNIT_DIR")) return;
  systemctl({"daemon-reload"});
}

u32 ServiceManager::install(const ServiceUnit& unit) {
  if (installed(unit.unitName)) return kErrServiceExists;
  std::error_code ec;
  std::filesystem::create_directories(serviceUnitDirectory(), ec);
  // On disk with its folder before the installation is said to be done: a crash must not leave
  // the server without its unit, or with an empty one.
  DurableReplace how;
  how.mode = 0644;
  if (u32 rc = replaceFileDurably(unitPath(unit.unitName), renderServiceUnit(unit), how)) return rc;
  reload();
  return 0;
}

u32 ServiceManager::uninstall(const std::string& unitName) {
  std::error_code ec;
  if (!std::filesystem::remove(unitPath(unitName), ec) && ec) return win32FromErrno(ec.value());
  reload();
  return 0;
}

bool ServiceManager::installed(const std::string& unitName) {
  std::error_code ec;
  return std::filesystem::exists(unitPath(unitName), ec);
}

u32 ServiceManager::start(const std::string& unitName) {
  if (!installed(unitName)) return kErrServiceDoesNotExist;
  return systemctl({"start", "--no-block", unitName});
}

u32 ServiceManager::stop(const std::string& unitName) {
  if (!installed(unitName)) return kErrServiceDoesNotExist;
  return systemctl({"stop", "--no-block", unitName});
}

u32 ServiceManager::query(const std::string& unitName, ServiceState& state) {
  if (!installed(unitName)) return kErrServiceDoesNotExist;
  std::string active;
  if (u32 rc = systemctl({"show", "-p", "ActiveState", "--value", unitName}, &active)) return rc;
  if (active == "active" || active == "reloading")
    state = ServiceState::Running;
  else if (active == "activating")
    state = ServiceState::StartPending;
  else if (active == "deactivating")
    state = ServiceState::StopPending;
  else
    state = ServiceState::Stopped;
  return 0;
}

ServiceManager& serviceManager() {
  static ServiceManager* systemd = new ServiceManager;
  ServiceManager* m = gOverride.load();
  return m ? *m : *systemd;
}

void setServiceManager(ServiceManager* manager) { gOverride.store(manager); }

bool serviceManagerListening() {
  const char* s = std::getenv("NOTIFY_SOCKET");
  return s && *s;
}

bool serviceNotify(const std::string& state) {
  // Without a service manager listening there is nobody to tell, and no library to load for it.
  if (!serviceManagerListening()) return false;
  const SystemdApi* sd = systemdApi();
  return sd && sd->notify(0, state.c_str()) > 0;
}

}  // namespace plat
