// The scanner's host over the real libraries: QnSyncLink's calls, QnShared's services, the event
// log through CLog, and the texts of the private module before the language module's.
#pragma once
#include "outside/shared/clog.h"
#include "platform/res/resource_module.h"
#include "tools/cmdscan/scanner_host.h"

// The ScannerHost that main.cpp gives to CCmdScanner, so the scanner reaches the libraries through
// virtual calls only where it uses this interface. The text functions of the views and the console
// window capture the host by reference; it is therefore declared before them in CmdScanMain and
// destroyed after them.
class LibraryHost : public ScannerHost {
 public:
  // privateTexts: the scanner's private module (may be null); it outlives the host.
  explicit LibraryHost(const plat::ResourceModule* privateTexts) : private_(privateTexts) {}

  std::string Text(u32 id) override;
  u32 Initialize(u32 kind, MsgCallback callback) override;
  void Release(u32 flag) override;
  u32 LocalSession() override;
  u32 LocalQdfTime() override;
  void ProcessMessage(const MessageBody& body) override;
  // Declaring this override hides the base class's other functions of the same name; the using
  // line below keeps them callable on a LibraryHost too.
  void PostLocal(const MessageBody& body) override;
  using ScannerHost::PostLocal;
  u32 NewTask(u32 session, u32 flags, u32* error) override;
  u32 LockTask(u32 session, u32 task, u32 lock) override;
  u32 SetProperty(u32 session, u32 task, const char* name, const std::string& value) override;
  u32 GetProperty(u32 session, u32 task, const char* name, std::string& value) override;
  u32 Task(TaskCall call, u32 session, u32 task) override;
  u32 ResultsClose(u32 session, u32 task) override;
  u32 Logout(u32 session) override;
  // path is both input and result: it is replaced only when 0 is returned and keeps its old text
  // on a failure.
  u32 PathToUNC(std::string& path, u32 flags) override;
  u32 ChangeTaskAreas(u32 session, u32 task, const std::vector<std::string>& paths,
                      u32 flagsArea) override;
  u32 FileRepair(u32* repairTask, FoundItem& item, u32 mode) override;
  u32 FileDelete(FoundItem& item, u32 flags) override;
  u32 FileMove(FoundItem& item, const std::string& target, u32 flags) override;
  u32 FileInfo(u32 session, const char* path, plat::FindData& out) override;
  std::string MoveName(const std::string& object, const std::string& folder, u32 flags) override;
  std::string VirusDescription(u32 attributes) override;
  std::string ErrorString(u32 code, u32 defaultId) override;
  void RunCmdLines(const std::vector<std::string>& lines, const std::string& object,
                   const std::string& virus, const std::string& task) override;
  void LogEvent(u32 eventId, const std::string& text1, const std::string& text2) override;
  void NetAlert(const std::vector<std::string>& recipients, const std::string& user,
                const std::string& message) override;
  std::string NetDomain() override;
  std::string NetUser() override;
  std::vector<std::string> SettingsAlertRecipients() override;
  std::vector<std::string> SettingsRunVirus() override;

 private:
  // Not owned. CmdScanMain frees the module with sclFreePrivateResources once the block that holds
  // the host has ended.
  const plat::ResourceModule* private_;
  CLog log_{"Quarn32"};
};
