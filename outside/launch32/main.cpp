// QnLaunch32, the suite's starter: started without waiting by the server (a remote client's task
// found a virus here: "/ow /sw") and by the update program ("/upd" after it replaced programs,
// "/Help=qnRefresh"). Every start is written to the system log with its command line.
//   /upd      the scanning server restarted, so that it takes the definitions just installed:
//             once the update program that started it has ended, and only while no client is
//             logged in (a user's console is never cut off; the server then takes the update at
//             its next start); started again through systemd when it runs as the service
//   /ow /sw   the last finding ([Virus] of the settings) in the system log, and in a message
//             window when a display is there
//   /Help=T   the help window on topic T (a help anchor, or "qnRefresh" for the updates page)
#include <QApplication>
#include <unistd.h>

#include <QMessageBox>
#include <chrono>
#include <csignal>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/ini.h"
#include "core/startup.h"
#include "maint/stopper/stopper.h"
#include "outside/launch32/launch_args.h"
#include "platform/ui/display.h"
#include "platform/win/event_log.h"
#include "platform/win/text.h"
#include "tools/ipswitch/ip_switch.h"
#include "tools/ipswitch/suite_control.h"
#include "ui/assist/help_contents.h"
#include "ui/common/help_module.h"

namespace {

constexpr char kIdent[] = "QnLaunch32";
constexpr u32 kShowAddress = 0;  // the help frame's "show this address" message
constexpr std::chrono::seconds kUpdateProgramWait{30};
constexpr std::chrono::seconds kServerEndWait{60};

void log(plat::EventSeverity severity, const std::string& text) {
  plat::reportEvent(kIdent, severity, text);
}

// The update program starts this and ends at once; its own login is gone only then.
void waitForUpdateProgram() {
  const pid_t parent = ::getppid();
  std::ifstream comm("/proc/" + std::to_string(parent) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name != "QnRefresh") return;
  const auto deadline = std::chrono::steady_clock::now() + kUpdateProgramWait;
  while (::kill(parent, 0) == 0 && ::getppid() == parent &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int restartServer() {
  ipswitch::ProcessSuiteControl control;
  if (u32 rc = control.start()) {
    log(plat::EventSeverity::kError,
        "cannot restart the scanning server after the update: the client library did not start (" +
            std::to_string(rc) + ")");
    return 1;
  }
  waitForUpdateProgram();
  if (recIsEngineRunning() != ipswitch::kSuiteRunning) {
    log(plat::EventSeverity::kInformation, "the scanning server does not run: nothing to restart");
    return 0;
  }
  if (control.stopServer() != 0) {
    log(plat::EventSeverity::kInformation,
        "the scanning server has clients logged in: it takes the update at its next start");
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + kServerEndWait;
  while (recIsEngineRunning() == ipswitch::kSuiteRunning &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (u32 rc = control.startServer()) {
    log(plat::EventSeverity::kError,
        "the scanning server did not start again after the update (" + std::to_string(rc) + ")");
    return 1;
  }
  log(plat::EventSeverity::kInformation, "the scanning server was restarted after the update");
  return 0;
}

std::string setting(const char* key) {
  char value[qn::kIniRawValueSize] = {};
  qnscfgGetProfileString("Virus", key, "", value, sizeof value);
  return value;
}

int showFinding(bool display) {
  const std::string file = setting("VirusFile"), virus = setting("VirusName");
  if (file.empty() && virus.empty()) {
    log(plat::EventSeverity::kWarning, "started to show a finding, but none is recorded");
    return 1;
  }
  const std::string text = "File " + plat::escapeControls(file) + " is infected by virus " +
                           plat::escapeControls(virus) + ".\nFound by the task \"" +
                           plat::escapeControls(setting("VirusTask")) + "\" of " +
                           plat::escapeControls(setting("VirusUser")) +
                           ", a client on another computer.";
  log(plat::EventSeverity::kAlert, text);
  if (!display) return 0;
  QMessageBox box(QMessageBox::Warning, "Quarn32 - Virus found", QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
  return 0;
}

// The address of the help page that holds the anchor, or empty for the contents.
std::string helpAddress(const std::string& helpFolder, const std::string& anchor) {
  if (anchor.empty()) return {};
  std::ifstream toc(qn::assist::helpFolderPath(helpFolder) + "toc.htm");
  for (const qn::assist::HelpTocEntry& topic : qn::assist::readToc(toc)) {
    const size_t hash = topic.address.find('#');
    if (hash != std::string::npos && plat::asciiIEquals(topic.address.substr(hash + 1), anchor))
      return qn::assist::helpFolderPath(helpFolder) + topic.address;
  }
  return {};
}

int showHelp(bool display, const std::string& topic) {
  if (!display) {
    log(plat::EventSeverity::kWarning, "no display to show the help on");
    return 1;
  }
  u32 rc = 0;
  std::unique_ptr<HelpModule> help = HelpModule::Load(
      HelpModule::kCreateHelp | HelpModule::kDestroyHelp | HelpModule::kShowMessage, &rc);
  if (!help) {
    log(plat::EventSeverity::kError,
        "the help module cannot be loaded (" + std::to_string(rc) + ")");
    return 1;
  }
  void* frame = help->createHelp(nullptr);
  if (!frame) return 1;
  auto* window = static_cast<QWidget*>(frame);
  window->setAttribute(Qt::WA_QuitOnClose);
  const std::string address =
      helpAddress(std::string(orxGetROFolder()) + "/help", launch32::helpAnchorOf(topic));
  if (!topic.empty() && address.empty())
    log(plat::EventSeverity::kWarning, "no help topic \"" + topic + "\": the contents are shown");
  help->showMessage(frame, kShowAddress,
                    address.empty() ? 0 : reinterpret_cast<std::uintptr_t>(address.c_str()));
  window->show();
  const int result = QApplication::exec();
  help->destroyHelp(frame);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  log(plat::EventSeverity::kInformation, "started with: " + line);
  const launch32::LaunchJobs jobs = launch32::parseLaunchArgs(args);
  for (const std::string& a : jobs.unknown)
    log(plat::EventSeverity::kWarning, "unknown argument ignored: " + a);
  if (qncoreInitialize(nullptr, false, nullptr) != 0) {
    log(plat::EventSeverity::kError, "the common library did not start");
    return 1;
  }
  int result = 0;
  if (jobs.update) result |= restartServer();
  // One application for the windows of both jobs, made only where a display is.
  const bool display = (jobs.showFinding || jobs.help) && plat::ui::displayAvailable();
  std::unique_ptr<QApplication> app;
  if (display) app = std::make_unique<QApplication>(argc, argv);
  if (jobs.showFinding) result |= showFinding(display);
  if (jobs.help) result |= showHelp(display, jobs.helpTopic);
  qncoreClose(false);
  return result;
}
