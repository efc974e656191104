// CCmdScanner: QnScan32's one scanner. It parses the command line, prepares the task on the local
// scanning server (a temporary "*QnScan32" task, or an existing one named with "@"), starts it,
// turns the server's messages into what the view shows and the report records, handles infected
// objects (questions and actions), and works out the exit code.
//
// Threads: the main thread runs ParseArguments, Run, WaitForEnd and Finish; the library's message
// thread runs OnServerMessage and with it every object result, question and action. Questions take
// their keys from keys(), which the main thread fills.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "protocol/message.h"
#include "tools/cmdscan/key_queue.h"
#include "tools/cmdscan/scan_view.h"
#include "tools/cmdscan/scanner_flags.h"
#include "tools/cmdscan/scanner_host.h"
#include "tools/cmdscan/virus_list_map.h"

// What ParseArguments needs of its surroundings.
struct ParseContext {
  std::string currentFolder;
  std::string logFolder;
  std::string dataFolder;  // holds the message file "QnScan32.msg"
};

// The outcome of the command line when it ends the program before a scan.
struct ParseOutcome {
  u32 code = 0;       // 0: go on; else the exit code
  std::string error;  // a text to show (bad argument, conflicting options)
};

class CCmdScanner {
 public:
  CCmdScanner(ScannerHost& host, ScanView& view);
  ~CCmdScanner();
  CCmdScanner(const CCmdScanner&) = delete;
  CCmdScanner& operator=(const CCmdScanner&) = delete;

  // Where the scanner shows what it does (the program picks it after the command line).
  void setView(ScanView& view) { view_ = &view; }

  // The command line without the program name.
  ParseOutcome ParseArguments(const std::vector<std::string>& args, const ParseContext& context);
  // The virus-message preview that the option asks for with "+".
  void ShowPreview();

  // Connects, checks the definitions and starts the task; 0 or an exit code.
  u32 Run(std::unique_ptr<CVirusListMap> virusList);
  // Until the run is over (the main thread's wait with the key handling is the caller's, see
  // main.cpp); then the summary.
  void ShowSummary();
  // Waits, after the run, for the actions the server put off while their containers were being
  // read (it carries them out once the scan is done with them, and answers again then); what is
  // still not done once the server says nothing of them for `quiet`, or once stopAsked says so,
  // is said and left as it is. A 34605 for one of them is a word from the server too: it still
  // holds the action and tries it again later.
  void SettlePutOff(std::chrono::milliseconds quiet,
                    const std::function<bool()>& stopAsked = nullptr);
  // The exit code of a run that ended normally.
  u32 ExitCode() const;
  // The run failed (server lost, report not written) and has said why.
  bool failureShown() const { return lostServer_ || reportError_; }
  // Ends what the run started on the server: repair task, temporary task, results, session.
  void Finish();

  // The message thread's entry (the callback given to the library).
  void OnServerMessage(const MessageBody& body);

  // Asks for the stop, as Esc does (ask: put the question first when the view can).
  void RequestStop(bool ask);

  ManualEvent& finished() { return finished_; }
  ManualEvent& taskKnown() { return taskKnown_; }
  KeyQueue& keys() { return keys_; }
  u32 flags() const { return flags_.load(); }
  u32 task() const { return task_; }
  u32 session() const { return session_; }
  const u32* counters() const { return counters_; }
  u32 actionsDone() const { return actions_; }
  u32 notChecked() const { return notChecked_; }

  // Parsed settings (read by tests and the program).
  u32 flagsArea() const { return flagsArea_; }
  u32 flagsScan() const { return flagsScan_; }
  u32 flagsEngine() const { return flagsEngine_; }
  u32 flagsFile() const { return flagsFile_; }
  u32 flagsGui() const { return flagsGui_; }
  const std::string& taskName() const { return taskName_; }
  const std::string& reportName() const { return reportName_; }
  const std::string& patterns() const { return patterns_; }
  const std::string& moveFolder() const { return moveFolder_; }
  const std::string& releaseText() const { return releaseText_; }
  const std::vector<std::string>& targets() const { return targets_; }
  const std::vector<std::string>& alertRecipients() const { return alertRecipients_; }
  const std::vector<std::string>& runVirus() const { return runVirus_; }
  const std::string& letters() const { return letters_; }
  const std::string& virusMessageText() const { return virusMessage_; }
  void setVirusMessageText(const std::string& text) { virusMessage_ = text; }

  // The virus message: the task's or the option's text, else the message file of the data folder
  // (at most 512 bytes), else the language module's default; kept once loaded.
  void GetVirusMessage(const std::string& messageFile);
  // The message with %1 the object, %2 the virus and %3 the scan's name.
  std::string BuildVirusMessage(const std::string& object, const std::string& virus);

  // Splits text at every separator; the pieces (also an empty last one) are appended.
  static void SplitToArray(std::vector<std::string>& out, const std::string& text, char separator);
  // A text in double quotes loses the first quote and everything from the last one on.
  static std::string AssignUnquoted(const std::string& text);

 private:
  // The task (Part of Run).
  u32 PrepareTask();
  u32 ParseOption(const std::string& arg, std::string& error);
  std::string BadArgument(const std::string& arg);

  void OnTaskChanged(const MessageBody& body);
  void OnObjectResult(const MessageBody& body);
  void OnStatistics(const MessageBody& body);
  void OnEscape(bool ask);
  // Closes the report (summary and end line when the run ended); a failed write is said once.
  void CloseReport(bool withSummary);
  void ReportFailed(u32 error);
  void ShowVirusList();
  // The server is gone: the run ends as a failure, and later results are not shown.
  void ServerLost();

  // Infected objects.
  void OnInfected(const MessageBody& body, FoundItem& item, const std::string& display, int row);
  void TreatInfected(u32 action, FoundItem& item, const std::string& display, int row);
  void MoveInfected(FoundItem& item, const std::string& display, int row);
  void AskInfected(FoundItem& item, const std::string& display, const std::string& virus,
                   u32 attributes, int row);
  // An action answered 34605: remembered until the server answers it again.
  void PutOff(const FoundItem& item, const std::string& display, int row, u32 success,
              u32 errorText, const std::string& target);
  void OnPutOffAnswer(const MessageBody& body);
  // An action's outcome: shown, and counted as done or as leaving the object as it was.
  void ActionOutcome(u32 r, const std::string& display, int row, u32 success, u32 errorText,
                     const std::string& target);
  bool WaitForReleaseText(bool allowEscape);
  std::string FileInformation(const std::string& object);
  void Beep();
  bool Letter(u16 key, int position) const;

  ScannerHost& host_;
  ScanView* view_;
  std::unique_ptr<CVirusListMap> virusList_;

  std::atomic<u32> flags_{0};
  ManualEvent finished_, taskKnown_;
  KeyQueue keys_;
  u32 session_ = 0;
  std::atomic<u32> task_{0};
  u32 repairTask_ = 0;
  ReportFile report_ = kNoReportFile;
  std::string reportPath_;
  std::atomic<u32> reportError_{0};  // the first failed write of the report (its reason)
  time_t reportStart_ = 0;
  std::mutex reportLock_;

  std::string logFolder_, messageFile_;
  std::string taskName_, reportName_, patterns_, moveFolder_, releaseText_, virusMessage_;
  u32 flagsGui_ = 0, flagsFile_ = 0, flagsArea_ = 0x100, flagsScan_ = 7, flagsEngine_ = 0x200000;
  std::string letters_;
  std::vector<std::string> targets_, alertRecipients_, runVirus_;
  u32 clientState_ = 0;
  std::atomic<bool> lostServer_{false};
  std::atomic<bool> dropResults_{false};  // a stop was decided: later results are not shown
  std::atomic<bool> stopped_{false};      // stopped before its end (Ctrl-C, Esc): not all checked
  u32 counters_[8] = {};
  u32 skippedType_ = 0, skippedSize_ = 0;  // the job's objects not checked for type, for size
  std::atomic<u32> actions_{0}, moved_{0};
  std::atomic<u32> notChecked_{0};  // results with a reason the object was not fully checked
  std::atomic<u32> left_{0};        // infected objects an asked action left as they were
  struct PutOffAction {
    std::string name, display, target;  // target: the move's, empty for a repair or delete
    int row = 0;
    u32 success = 0, errorText = 0;
  };
  std::mutex putOffLock_;
  std::condition_variable putOffChanged_;
  std::vector<PutOffAction> putOff_;  // under putOffLock_
  // Answers to put-off actions, a 34605 for one put off once more included; under putOffLock_.
  u64 putOffHeard_ = 0;
};

// The process's scanner, for the message callback.
extern CCmdScanner* g_pScanner;
u32 ScannerMessageCallback(void* body, u32 context);
