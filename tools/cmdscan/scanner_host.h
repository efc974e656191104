// Everything QnScan32 asks of the libraries beyond its own logic: the connection and the task calls
// of the synchronous client, the shared user-interface library's services, the event log and the
// texts. LibraryHost is the real one; tests put a recording one in. Calls come from the main
// thread and the message thread.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "platform/win/find_data.h"
#include "protocol/message.h"

enum class TaskCall { kPrepare, kClean, kStart, kStop, kPause, kContinue, kDelete };

class ScannerHost {
 public:
  virtual ~ScannerHost() = default;

  // Texts: the scanner's private module first, then the product's language module; empty when
  // neither has the id.
  virtual std::string Text(u32 id) = 0;

  // The connection. Initialize's callback gets every message for the program on the library's
  // message thread.
  virtual u32 Initialize(u32 kind, MsgCallback callback) = 0;
  virtual void Release(u32 flag) = 0;
  virtual u32 LocalSession() = 0;
  // Seconds since 1970 of the local server's definitions; 0 when not known.
  virtual u32 LocalQdfTime() = 0;
  // The library's own handling of a message (keeps its lists current).
  virtual void ProcessMessage(const MessageBody& body) = 0;
  // Queues a message of the program to itself (never sent to a server).
  virtual void PostLocal(const MessageBody& body) = 0;
  void PostLocal(u32 id) {
    MessageBody b{};
    b.setId(id);
    PostLocal(b);
  }

  // Tasks. NewTask: the handle, or 0 with the error in *error.
  virtual u32 NewTask(u32 session, u32 flags, u32* error) = 0;
  virtual u32 LockTask(u32 session, u32 task, u32 lock) = 0;
  virtual u32 SetProperty(u32 session, u32 task, const char* name, const std::string& value) = 0;
  // 122 when the value does not fit the 260-byte buffer.
  virtual u32 GetProperty(u32 session, u32 task, const char* name, std::string& value) = 0;
  virtual u32 Task(TaskCall call, u32 session, u32 task) = 0;
  virtual u32 ResultsClose(u32 session, u32 task) = 0;
  virtual u32 Logout(u32 session) = 0;
  // A target made absolute (and with resolve, through links); 0 or an error.
  virtual u32 PathToUNC(std::string& path, u32 flags) = 0;
  virtual u32 ChangeTaskAreas(u32 session, u32 task, const std::vector<std::string>& paths,
                              u32 flagsArea) = 0;

  // Findings.
  virtual u32 FileRepair(u32* repairTask, FoundItem& item, u32 mode) = 0;
  virtual u32 FileDelete(FoundItem& item, u32 flags) = 0;
  virtual u32 FileMove(FoundItem& item, const std::string& target, u32 flags) = 0;
  virtual u32 FileInfo(u32 session, const char* path, plat::FindData& out) = 0;
  // Where an infected object is moved: the move folder (or the quarantine folder) and its name.
  virtual std::string MoveName(const std::string& object, const std::string& folder, u32 flags) = 0;
  // The description of a virus from its attribute word.
  virtual std::string VirusDescription(u32 attributes) = 0;
  // The text of a result code, else the text defaultId.
  virtual std::string ErrorString(u32 code, u32 defaultId) = 0;
  virtual void RunCmdLines(const std::vector<std::string>& lines, const std::string& object,
                           const std::string& virus, const std::string& task) = 0;
  virtual void LogEvent(u32 eventId, const std::string& text1, const std::string& text2) = 0;
  // The network alert: an alert-level entry of the system log naming the recipients.
  virtual void NetAlert(const std::vector<std::string>& recipients, const std::string& user,
                        const std::string& message) = 0;
  virtual std::string NetDomain() = 0;
  virtual std::string NetUser() = 0;
  // Settings of the user: alert recipients and command lines run for each infection.
  virtual std::vector<std::string> SettingsAlertRecipients() = 0;
  virtual std::vector<std::string> SettingsRunVirus() = 0;
};
