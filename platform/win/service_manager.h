// Services on systemd. A service is a unit file (Type=notify) in the unit folder; it is started,
// stopped and queried through the service manager. The service process tells the manager its state
// with sd_notify; SIGTERM is the stop control. Tests put a fake manager in place of systemd.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace plat {

enum class ServiceState : u32 { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct ServiceUnit {
  std::string unitName;  // "name.service"
  std::string description;
  std::vector<std::string> execStart;  // program path and arguments
  std::vector<std::string> execStartPre;  // run before it, or empty; its failure does not stop it
  std::string after;                   // a unit that must run first, or empty
  std::string user;                    // account to run as, or empty for root
  // Descriptors the service may hold: a server keeps a connection per client and a callback to
  // each, beyond the default of 1024. 0 leaves the manager's default.
  unsigned openFilesLimit = 65536;
};

// One argument of a unit file's command line, quoted and escaped.
std::string quoteArg(const std::string& a);

// The unit file text. Every argument is quoted, so blanks and specials in paths stay one argument.
std::string renderServiceUnit(const ServiceUnit& unit);

// Unit folder: $QUARN32_SYSTEMD_UNIT_DIR, else /etc/systemd/system.
std::string serviceUnitDirectory();

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Writes the unit file and has the manager read it. 1073 when it exists already.
  virtual u32 install(const ServiceUnit& unit);
  // Removes the unit file; 0 also when there was none (after stopping nothing).
  virtual u32 uninstall(const std::string& unitName);
  virtual bool installed(const std::string& unitName);
  // 1060 for a unit that is not installed.
  virtual u32 start(const std::string& unitName);
  // Sends the stop control; the service may still be stopping when this returns.
  virtual u32 stop(const std::string& unitName);
  virtual u32 query(const std::string& unitName, ServiceState& state);

 protected:
  // Has the manager read its unit files again.
  virtual void reload();
  std::string unitPath(const std::string& unitName) const;
};

// The manager in use: systemd unless a test has set another (nullptr restores systemd).
ServiceManager& serviceManager();
void setServiceManager(ServiceManager* manager);

// Service side. True when this process was started by a service manager that listens for state
// notices (NOTIFY_SOCKET is set).
bool serviceManagerListening();
// Sends a state notice ("READY=1", "STOPPING=1", "STATUS=..."); false when it could not be sent.
bool serviceNotify(const std::string& state);

}  // namespace plat
