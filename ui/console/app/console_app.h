// CConsoleApp: QnConsole's application. Start-up makes the process-wide objects in a fixed order,
// runs the main dialog modally and tears everything down again in a fixed order; the idle trim
// gives memory back once the console has been quiet for a while. Every step of the start-up fails
// by throwing its result code; the one catch turns it into the run's exit code.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/shared/single_instance.h"
#include "platform/win/types.h"

class CConsoleApp;
class CConsoleCommandLine;
class CConsoleToolTip;
class CFoundFiles;
class CLog;
class CServerClient;
class CViruses;
class ConsoleTaskHost;
class MainWindowRelay;
class ServerClientHost;

inline constexpr u32 kEventStarted = 0x42002800, kEventStopped = 0x42002801;
inline constexpr u32 kStrSeriousError = 22016, kStrOldServicePack = 22038;
inline constexpr u32 kCheckServicePack = 0x7FE01007;
inline constexpr u32 kHelpCommand = 57670;

// The main dialog as the application runs it.
class ConsoleMainWindow {
 public:
  virtual ~ConsoleMainWindow() = default;
  // Runs modally until the dialog ends.
  virtual int RunModal() = 0;
  // A second start's words, on the UI thread.
  virtual void OnHandover(u32 dataWord, const std::vector<std::string>& words) = 0;
};

// The libraries and outside calls of start-up and tear-down; the defaults are the real ones.
// Tests replace them.
class ConsoleAppHost {
 public:
  virtual ~ConsoleAppHost() = default;
  virtual u32 comInit();
  virtual void comFree();
  virtual u32 dlgInit();
  virtual void dlgFree();
  // The user's language: thread and run-time locale, and the language module as the program's
  // resources.
  virtual void useLanguage();
  virtual std::string version();
  virtual u32 comCheck();
  virtual bool secondInstance(CSingleInstance& manager, const std::vector<std::string>& words);
  virtual void errorMessage(u32 flags, u32 code, u32 id);
  virtual void logEvent(CLog& log, u32 id, const std::string& title);
  // The server client's host (the console UI object's part of it), its connection and its end.
  virtual ServerClientHost* serverClientHost();
  // The console tasks' host (the UI object's part of it), installed for the program's run.
  virtual ConsoleTaskHost* consoleTaskHost();
  virtual u32 initServerClient(CServerClient& client);
  virtual void destroyServerClient(CServerClient& client);
  // Called with the found-file store before the server client connects: whatever handles the
  // object results plugs into the client here, so no result can arrive before its store exists.
  virtual void setupResults(CServerClient& client, CFoundFiles& store);
  // QnShared's start-up services (steps that do nothing on this system; see qnshared.h).
  virtual void selfRegister();
  virtual u32 initOle();
  virtual void freeOle();
  virtual void closeSplash();
  // What a batch worker does with its file.
  virtual std::function<void(const std::string&, const std::atomic<bool>&)> batchWork();
  virtual std::unique_ptr<ConsoleMainWindow> makeMainDialog(CConsoleApp& app);
};

// The idle trim: once per idle period, after 10 s of quiet and while no run that this console
// started is busy, the process gives its free memory back.
class IdleTrim {
 public:
  using Clock = std::function<u64()>;  // milliseconds
  IdleTrim(Clock clock, std::function<bool()> runBusy, std::function<void()> trim);
  // One idle call: count 0 opens a period. defaultAnswer is the framework's own answer, which
  // the trimming call passes on; every other call answers true.
  bool OnIdle(long count, bool defaultAnswer);

 private:
  Clock clock_;
  std::function<bool()> runBusy_;
  std::function<void()> trim_;
  u64 periodStart_ = 0;
  bool trimmed_ = false;
};
// True while a run that this console started has not ended.
bool ConsoleRunBusy();

class CConsoleApp {
 public:
  explicit CConsoleApp(ConsoleAppHost& host);
  ~CConsoleApp();

  // The whole program: start-up, the main dialog, tear-down. The exit code: 0, or what ended the
  // start-up (also 0 for a second start).
  u32 InitInstance(const std::vector<std::string>& args);
  bool OnIdle(long count);
  void OnHelp();

  const std::string& Title() const { return m_strTitle; }
  MainWindowRelay* Relay() const { return relay_.get(); }
  IdleTrim& Trim() { return trim_; }

 private:
  void startUp(const std::vector<std::string>& args);
  void tearDown(u32 code);

  ConsoleAppHost& host_;
  std::string m_strTitle;
  CSingleInstance instance_{"QnConsole"};
  std::unique_ptr<MainWindowRelay> relay_;
  std::unique_ptr<ConsoleMainWindow> mainDlg_;
  u32 libraryBits_ = 0;
  IdleTrim trim_;
};

extern CViruses* g_pViruses;
extern CLog* g_pLog;
extern CConsoleToolTip* g_pToolTip;
