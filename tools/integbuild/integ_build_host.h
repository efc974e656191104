// What QnIntegBuild asks of its surroundings: the libraries (IntegBuildHost; LibraryIntegBuildHost
// is the real one, tests put a recording one in) and the window (IntegBuildView).
#pragma once
#include <string>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "protocol/message.h"

enum class BuildTaskCall { kPrepare, kStart, kStop, kPause, kContinue, kClean, kDelete };

class IntegBuildHost {
 public:
  virtual ~IntegBuildHost() = default;

  // The connection (the local login included); the callback gets every message on the library's
  // thread.
  virtual u32 Initialize(MsgCallback callback) = 0;
  virtual void Release() = 0;
  virtual void ProcessMessage(const MessageBody& body) = 0;
  // A server named on the command line: its IPv4 address (network order); 0 or an error.
  virtual u32 ResolveAddress(const std::string& text, u32* address) = 0;
  virtual u32 LocalAddress() = 0;
  // The password of the update account as this computer's server has it set.
  virtual std::string SpecialUserPassword() = 0;
  // Logs in to a remote server as the update account; 0 with its session and name, or an error.
  virtual u32 RemoteLogin(u32 address, const std::string& password, u32* session,
                          std::string* computer) = 0;
  virtual void RemoteLogout(u32 session) = 0;
  // The session of the local login; 0 when there is none.
  virtual u32 LocalSession() = 0;

  // Tasks. NewTask: the handle, or 0 with the error in *error.
  virtual u32 NewTask(u32 session, u32 flags, u32* error) = 0;
  virtual u32 LockTask(u32 session, u32 task, u32 lock) = 0;
  virtual u32 CreateSpecialTask(u32 session, u32 task, u32 type) = 0;
  virtual u32 Task(BuildTaskCall call, u32 session, u32 task) = 0;
  virtual u32 ResultsClose(u32 session, u32 task) = 0;
  virtual void FlushMessages() = 0;
  // The feed task of the server the session belongs to (made when missing); 0 or an error.
  virtual u32 CreateFeedTask(u32 session, u32* feedTask) = 0;
  virtual u32 Feed(u32 session, u32 feedTask, const char* object,
                   std::vector<MessageBody>* results) = 0;
  // The virus message of a found virus; ERROR_QN_CANCELLED when the user stops there.
  virtual u32 VirusMessage(const FoundItem& virus, const std::string& taskName) = 0;
  virtual u32 Accept(FoundItem& item) = 0;
  virtual u32 Ignore(FoundItem& item) = 0;

  // Settings: [Client] values, the end mark of the build, the result queue's limit.
  virtual int ClientInt(const char* key, int def) = 0;
  virtual void MarkBuildDone() = 0;
  virtual u32 QueueLimit() = 0;
  virtual std::string Text(u32 id) = 0;
  // The display form of an object name (with the computer's name for a remote server).
  virtual std::string FriendName(const std::string& name, const std::string& computer) = 0;

  // The report of the run.
  virtual void OpenReport(const std::string& taskName) = 0;
  virtual void Report(const MessageBody& result) = 0;
  virtual void CloseReport(const u32* counters) = 0;
};

class IntegBuildView {
 public:
  virtual ~IntegBuildView() = default;
  // Objects walked and files accepted.
  virtual void ShowCounters(u32 walked, u32 accepted) = 0;
  virtual void ShowFile(const std::string& name) = 0;
  // Ends the dialog (its private message); the program then stops the build.
  virtual void Close() = 0;
  virtual void ErrorBox(u32 flags, u32 code, u32 textId, const std::string& insert) = 0;
  // Whether the window still exists.
  virtual bool Exists() = 0;
  // The stop question; true for yes.
  virtual bool ConfirmStop() = 0;
};
