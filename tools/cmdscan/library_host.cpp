/*
 * Passes the scanner's requests on to the scl, com and shared library functions and turns their C
 * buffers, null pointers and last-error value into strings and result codes. The host keeps no
 * session or task number; the caller hands them in with the calls that need them. CmdScanMain
 * initialises both libraries before it builds the host and frees them after the host is gone, so
 * no call may come outside that span.
 */
#include "tools/cmdscan/library_host.h"

#include <cstring>

#include "client/sync/client_text.h"
#include "core/system_info.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/win/win_error.h"

namespace {
// Counts the terminating null, so the longest path PathToUNC takes is 259 characters.
constexpr u32 kBuffer = 260;
constexpr u32 kPathTooLong = 206;
}  // namespace

// The choice rests on hasString, not on whether the text is empty. Without a private module the
// language module answers alone.
std::string LibraryHost::Text(u32 id) {
  if (private_ && private_->hasString(id)) return private_->string(id);
  return qn::languageString(id);
}

u32 LibraryHost::Initialize(u32 kind, MsgCallback callback) {
  return comInitialize(kind, callback);
}
void LibraryHost::Release(u32 flag) { comRelease(flag); }
u32 LibraryHost::LocalSession() { return comGetLocal(); }
u32 LibraryHost::LocalQdfTime() { return comGetLocalQDFTime(); }
void LibraryHost::ProcessMessage(const MessageBody& body) { comProcessMessage(&body, nullptr); }

void LibraryHost::PostLocal(const MessageBody& body) {
  // The parameter is const, so the library gets the bytes of a local copy and the caller's body
  // stays as it was.
  MessageBody copy = body;
  sclAddMessage(copy.bytes);
}

u32 LibraryHost::NewTask(u32 session, u32 flags, u32* error) {
  // Task number 0 means failure. The last error is read straight after the call, because another
  // platform call in between could replace it. On success *error becomes 0, so the pointer must
  // not be null.
  const u32 task = sclNewTask(session, flags);
  *error = task ? 0 : plat::getLastError();
  return task;
}

u32 LibraryHost::LockTask(u32 session, u32 task, u32 lock) {
  return sclLockTask(session, task, lock, 0);
}

u32 LibraryHost::SetProperty(u32 session, u32 task, const char* name, const std::string& value) {
  return sclSetProperty(session, task, name, value.c_str());
}

u32 LibraryHost::GetProperty(u32 session, u32 task, const char* name, std::string& value) {
  char buf[kBuffer] = {};
  u32 size = sizeof buf;
  const u32 r = sclGetProperty(session, task, name, buf, &size);
  // A failed call empties value instead of leaving the caller's old text in it. Only the result
  // tells a failure from an empty property.
  value = r == 0 ? std::string(buf) : std::string();
  return r;
}

u32 LibraryHost::Task(TaskCall call, u32 session, u32 task) {
  switch (call) {
    case TaskCall::kPrepare:
      return sclTaskExecPrepare(session, task);
    case TaskCall::kClean:
      return sclTaskExecClean(session, task);
    case TaskCall::kStart:
      return sclTaskExecStart(session, task, 0);
    case TaskCall::kStop:
      return sclTaskExecStop(session, task);
    case TaskCall::kPause:
      return sclTaskExecPause(session, task);
    case TaskCall::kContinue:
      return sclTaskExecContinue(session, task);
    case TaskCall::kDelete:
      return sclDeleteTask(session, task);
  }
  // Reached only by a value that none of the cases names; no library call has been made then.
  return plat::kErrInvalidParameter;
}

u32 LibraryHost::ResultsClose(u32 session, u32 task) { return sclResultsClose(session, task); }
u32 LibraryHost::Logout(u32 session) { return sclLogout(session); }

u32 LibraryHost::PathToUNC(std::string& path, u32 flags) {
  // The memcpy below copies no terminator and relies on the zeroed buffer for it: 259 characters
  // leave one null at the end, 260 would leave none and are refused.
  if (path.size() >= kBuffer) return kPathTooLong;
  char buf[kBuffer] = {};
  std::memcpy(buf, path.data(), path.size());
  const u32 r = ::PathToUNC(buf, flags);
  if (r == 0) path = buf;
  return r;
}

u32 LibraryHost::ChangeTaskAreas(u32 session, u32 task, const std::vector<std::string>& paths,
                                 u32 flagsArea) {
  return ChangeTaskAreasUNC(session, task, paths, flagsArea);
}

u32 LibraryHost::FileRepair(u32* repairTask, FoundItem& item, u32 mode) {
  return comFileRepair(0, nullptr, repairTask, &item, mode);
}

u32 LibraryHost::FileDelete(FoundItem& item, u32 flags) {
  return sclFileDelete(SCL_MODE_WAIT, &item, flags);
}

u32 LibraryHost::FileMove(FoundItem& item, const std::string& target, u32 flags) {
  return sclFileMove(SCL_MODE_WAIT, &item, target.c_str(), flags);
}

u32 LibraryHost::FileInfo(u32 session, const char* path, plat::FindData& out) {
  return sclFileInfo(session, path, &out);
}

std::string LibraryHost::MoveName(const std::string& object, const std::string& folder, u32 flags) {
  return CreateMoveName(object, folder, flags);
}

std::string LibraryHost::VirusDescription(u32 attributes) {
  return CreateVirusDescription(attributes);
}

std::string LibraryHost::ErrorString(u32 code, u32 defaultId) {
  // Zeroed first, so the result is an empty string if the library writes nothing.
  char buf[kBuffer] = {};
  comObtainErrorString(code, buf, sizeof buf, defaultId);
  return buf;
}

void LibraryHost::RunCmdLines(const std::vector<std::string>& lines, const std::string& object,
                              const std::string& virus, const std::string& task) {
  comRunCmdLines(lines, object.c_str(), virus.c_str(), task.c_str());
}

void LibraryHost::LogEvent(u32 eventId, const std::string& text1, const std::string& text2) {
  log_.LogEvent(eventId, text1.c_str(), text2.c_str());
}

void LibraryHost::NetAlert(const std::vector<std::string>& recipients, const std::string& user,
                           const std::string& message) {
  NetAlertMessage(recipients, user, message);
}

std::string LibraryHost::NetDomain() {
  const char* d = aGetNetDomain();
  // A std::string must not be built from a null pointer, so a missing name becomes an empty text.
  return d ? d : "";
}

std::string LibraryHost::NetUser() {
  const char* u = aGetNetUser();
  return u ? u : "";
}

std::vector<std::string> LibraryHost::SettingsAlertRecipients() {
  // Without loaded settings the list is empty, which the caller cannot tell from settings that
  // name no recipients.
  return g_pConfigData ? g_pConfigData->GetList(ConfigText::kAlertRecipients)
                       : std::vector<std::string>();
}

std::vector<std::string> LibraryHost::SettingsRunVirus() {
  return g_pConfigData ? g_pConfigData->GetRunVirus() : std::vector<std::string>();
}
