// Running a program as a service or as a plain process through one call, aService, driven by the
// command line: "/ServiceStart" runs it under the service manager, "/ServiceInstall" and
// "/ServiceUninstall" install and remove the service; anything else runs it as a plain process.
// The service manager is systemd (platform/win/service_manager.h); SIGTERM is the stop control.
#pragma once
#include <string>

#include "core/export.h"

struct SServiceData {
  void* instance;            // not used: the program file is the running executable
  const char* serviceName;   // also the display name
  const char* commandLine;   // without the program name
  const char* dependencies;  // one service that must run first, or empty
  void (*mainCallback)();    // runs the program
  void (*stopCallback)();    // asks the program to end; must only signal it
  void (*shutdownCallback)();
  bool (*initCallback)();  // false ends the service before it reports running
};

inline constexpr char kServerServiceName[] = "Quarn32 Start as Service";

QN_API u32 aService(SServiceData* data);
QN_API u32 aServiceSetExitCode(u32 code);
QN_API bool aIsServiceInstalled(const char* name);
QN_API bool aIsServiceRunning(const char* name);
// programPath: a command line, the program first (in double quotes when it holds blanks).
QN_API u32 aServiceInstall(const char* name, const char* programPath, const char* dependency);
QN_API u32 aServiceInstallEx(const char* name, const char* programPath, const char* dependency,
                             const char* account, const char* password);
QN_API u32 aServiceUninstall(const char* name);
QN_API u32 aStartService(const char* name);
QN_API u32 aStopService(const char* name);
// Windows 9x only; nothing to do here: 0.
QN_API u32 aChangeToServiceInWindows9X(bool registerService);

namespace qn {
// The systemd unit of a service name: the server's service is "quarn32.service"; others are their
// name in lower case with every other character than a-z, 0-9 turned into '-'.
std::string serviceUnitName(const std::string& serviceName);
// In process mode the terminal's Ctrl-C and a plain kill end a program in order: the signals are
// taken by one thread that calls stop (call before any other thread starts).
QN_API void catchStopSignals(void (*stop)());
}  // namespace qn
