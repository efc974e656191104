// QnIntegBuild's host over the real libraries: QnShared's connections and feed task, QnSyncLink's
// task and file calls, the settings file and the report; texts of the private module before the
// language module's.
#pragma once
#include <ctime>

#include "platform/res/resource_module.h"
#include "tools/integbuild/integ_build_host.h"

// Keeps no session or task of its own: the caller passes them to each call that needs them, so the
// same object works for the local server and for a remote one.
class LibraryIntegBuildHost : public IntegBuildHost {
 public:
  // The module is borrowed and may be null, in which case Text() uses the language module alone.
  // It must outlive the host; main frees it after the host's scope has ended.
  explicit LibraryIntegBuildHost(const plat::ResourceModule* privateTexts)
      : private_(privateTexts) {}

  u32 Initialize(MsgCallback callback) override;
  void Release() override;
  void ProcessMessage(const MessageBody& body) override;
  u32 ResolveAddress(const std::string& text, u32* address) override;
  u32 LocalAddress() override;
  std::string SpecialUserPassword() override;
  u32 RemoteLogin(u32 address, const std::string& password, u32* session,
                  std::string* computer) override;
  void RemoteLogout(u32 session) override;
  u32 LocalSession() override;
  u32 NewTask(u32 session, u32 flags, u32* error) override;
  u32 LockTask(u32 session, u32 task, u32 lock) override;
  u32 CreateSpecialTask(u32 session, u32 task, u32 type) override;
  u32 Task(BuildTaskCall call, u32 session, u32 task) override;
  u32 ResultsClose(u32 session, u32 task) override;
  void FlushMessages() override;
  u32 CreateFeedTask(u32 session, u32* feedTask) override;
  u32 Feed(u32 session, u32 feedTask, const char* object,
           std::vector<MessageBody>* results) override;
  u32 VirusMessage(const FoundItem& virus, const std::string& taskName) override;
  u32 Accept(FoundItem& item) override;
  u32 Ignore(FoundItem& item) override;
  int ClientInt(const char* key, int def) override;
  void MarkBuildDone() override;
  u32 QueueLimit() override;
  std::string Text(u32 id) override;
  std::string FriendName(const std::string& name, const std::string& computer) override;
  void OpenReport(const std::string& taskName) override;
  void Report(const MessageBody& result) override;
  void CloseReport(const u32* counters) override;

 private:
  const plat::ResourceModule* private_;
  // While this is kNoReportFile, Report() and CloseReport() do nothing, so both may be called
  // without an open report.
  ReportFile report_ = kNoReportFile;
  // Taken in OpenReport() just before the file is created; CloseReport() must hand the same value
  // to sclFreeReportFile.
  time_t reportStart_ = 0;
};
