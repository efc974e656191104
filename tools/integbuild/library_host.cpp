/*
 * Carries out the build's requests with library calls, most of them passed straight through with
 * their result codes, 0 meaning success. Where a server's entry is needed, it is looked up and
 * read between comLockServers(1) and comLockServers(0), and only copied values leave that section.
 * The one state that changes is the report: OpenReport() sets the handle and start time, Report()
 * writes through the handle, and CloseReport() adds the summary and frees it.
 */
#include "tools/integbuild/library_host.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>

#include "client/sync/client_text.h"
#include "core/drives.h"
#include "core/ini.h"
#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/win/win_error.h"

namespace {
constexpr u32 kLocalLogin = COM_LOCAL_LOGIN | COM_LOCAL_ONLY;
constexpr u32 kSummaryMask = 1079;  // counters 0, 1, 2, 4, 5 and 10
constexpr char kSpecialUser[] = "SpecialUser";
constexpr u32 kDispositionAppend = 4;
}  // namespace

u32 LibraryIntegBuildHost::Initialize(MsgCallback callback) {
  return comInitialize(kLocalLogin, callback);
}
void LibraryIntegBuildHost::Release() { comRelease(0); }
void LibraryIntegBuildHost::ProcessMessage(const MessageBody& body) {
  comProcessMessage(body.bytes, nullptr);
}

// A numeric address is taken as it stands, without a name lookup; other text goes to the resolver,
// and its first result is used. On failure *address is left untouched.
u32 LibraryIntegBuildHost::ResolveAddress(const std::string& text, u32* address) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) == 1) {
    *address = a.s_addr;
    return 0;
  }
  addrinfo hints{};
  // Only IPv4 results are asked for, which makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found)
    return plat::kErrBadNetPath;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return 0;
}

u32 LibraryIntegBuildHost::LocalAddress() {
  u32 address = 0;
  wsGetIPAddress(nullptr, &address);
  return address;
}

std::string LibraryIntegBuildHost::SpecialUserPassword() {
  char value[qn::kIniRawValueSize] = {};
  qnscfgGetProfileString("Server", "SpecialUserPassword", "", value, sizeof value);
  std::string password = value;
  std::memset(value, 0, sizeof value);
  return password;
}

u32 LibraryIntegBuildHost::RemoteLogin(u32 address, const std::string& password, u32* session,
                                       std::string* computer) {
  // A failed login returns before session and computer are written.
  if (u32 rc = comFarLogin(&address, 0, kSpecialUser, 0, password.c_str(), nullptr)) return rc;
  // The entry belongs to the shared server list, so its connection and name are copied before the
  // lock is released.
  comLockServers(1);
  const _SComputer* s = comFindServerAddr(reinterpret_cast<const u8*>(&address));
  *session = s ? s->connection : 0;
  *computer = s ? s->name : std::string();
  comLockServers(0);
  // A login that leaves no entry, or one with connection 0, counts as a failure; a return of 0
  // thus comes with a usable session number.
  return *session ? 0 : plat::kErrBadNetPath;
}

void LibraryIntegBuildHost::RemoteLogout(u32 session) { comLogout(session, nullptr, 0); }
u32 LibraryIntegBuildHost::LocalSession() { return comGetLocal(); }

// The error is fetched right after the failed call, before another call can replace it.
u32 LibraryIntegBuildHost::NewTask(u32 session, u32 flags, u32* error) {
  const u32 task = sclNewTask(session, flags);
  *error = task ? 0 : plat::getLastError();
  return task;
}

u32 LibraryIntegBuildHost::LockTask(u32 session, u32 task, u32 lock) {
  return sclLockTask(session, task, lock, 0);
}

u32 LibraryIntegBuildHost::CreateSpecialTask(u32 session, u32 task, u32 type) {
  return sclCreateSpecialTask(session, task, type);
}

u32 LibraryIntegBuildHost::Task(BuildTaskCall call, u32 session, u32 task) {
  switch (call) {
    case BuildTaskCall::kPrepare:
      return sclTaskExecPrepare(session, task);
    case BuildTaskCall::kStart:
      return sclTaskExecStart(session, task, 0);
    case BuildTaskCall::kStop:
      return sclTaskExecStop(session, task);
    case BuildTaskCall::kPause:
      return sclTaskExecPause(session, task);
    case BuildTaskCall::kContinue:
      return sclTaskExecContinue(session, task);
    case BuildTaskCall::kClean:
      return sclTaskExecClean(session, task);
    case BuildTaskCall::kDelete:
      return sclDeleteTask(session, task);
  }
  // Reached only by a value outside the enum; a new BuildTaskCall needs its own case above.
  return plat::kErrInvalidParameter;
}

u32 LibraryIntegBuildHost::ResultsClose(u32 session, u32 task) {
  return sclResultsClose(session, task);
}
void LibraryIntegBuildHost::FlushMessages() { sclFlushMessages(); }

u32 LibraryIntegBuildHost::CreateFeedTask(u32 session, u32* feedTask) {
  // The lock spans the creation too, because the entry is used before and after it. The handle is
  // read only afterwards, so a task made just now is the one returned.
  comLockServers(1);
  _SComputer* s = comFindServerConn(session);
  u32 rc = s ? comCreateFeedTask(s) : plat::kErrInvalidParameter;
  *feedTask = s ? s->feedTask : 0;
  comLockServers(0);
  return rc;
}

u32 LibraryIntegBuildHost::Feed(u32 session, u32 feedTask, const char* object,
                                std::vector<MessageBody>* results) {
  return comTaskExecFeed(session, feedTask, object, results);
}

// Returns 0 in each case, so with this host a finding doesn't cancel the build. The precisions
// stop the output at 260 and 48 bytes even if a field has no closing zero.
u32 LibraryIntegBuildHost::VirusMessage(const FoundItem& virus, const std::string& taskName) {
  // No window to ask in: the finding is told and the build goes on without the file.
  std::fprintf(stderr, "%s: %.260s: %.48s\n", taskName.c_str(), virus.name,
               reinterpret_cast<const char*>(virus.data));
  return 0;
}

u32 LibraryIntegBuildHost::Accept(FoundItem& item) { return sclFileAccept(SCL_MODE_WAIT, &item); }
u32 LibraryIntegBuildHost::Ignore(FoundItem& item) { return sclFileIgnore(SCL_MODE_WAIT, &item); }

int LibraryIntegBuildHost::ClientInt(const char* key, int def) {
  return qnscfgGetProfileInt("Client", key, def);
}

// The end mark is a 0 in the same [Client] section that ClientInt() reads.
void LibraryIntegBuildHost::MarkBuildDone() {
  qnscfgWriteProfileString("Client", "AC_CreateIntegrityDB", "0");
}

// 1000 applies only while no configuration is loaded; a configured value is passed on unchanged,
// even 0.
u32 LibraryIntegBuildHost::QueueLimit() {
  return g_pConfigData ? g_pConfigData->GetDWord(kConfigResultQueueLimit) : 1000;
}

// An id present in both modules gives the private text.
std::string LibraryIntegBuildHost::Text(u32 id) {
  if (private_ && private_->hasString(id)) return private_->string(id);
  return qn::languageString(id);
}

// The name is converted in place in a 260-byte buffer, so anything past 259 bytes is cut first.
std::string LibraryIntegBuildHost::FriendName(const std::string& name,
                                              const std::string& computer) {
  char buf[260] = {};
  std::strncpy(buf, name.c_str(), sizeof buf - 1);
  sclCreateFriendFileName(buf, computer.empty() ? nullptr : computer.c_str());
  return buf;
}

// If no file name can be made, report_ keeps its value and the build runs on without an error from
// here.
void LibraryIntegBuildHost::OpenReport(const std::string& taskName) {
  char path[260] = {};
  if (sclCreateReportFileName(path, "*", taskName.c_str()) != 0) return;
  reportStart_ = std::time(nullptr);
  report_ = sclCreateReportFile(path, taskName.c_str(), kDispositionAppend, reportStart_);
}

void LibraryIntegBuildHost::Report(const MessageBody& result) {
  if (report_ != kNoReportFile) sclProcessReport(report_, nullptr, result.bytes);
}

// The summary goes in before the file is freed. The mask is 1024 + 32 + 16 + 4 + 2 + 1, so
// counters must reach index 10, which an array of kBuildCounters (11) entries does.
void LibraryIntegBuildHost::CloseReport(const u32* counters) {
  if (report_ == kNoReportFile) return;
  sclReportSummaryTable(report_, kSummaryMask, counters);
  sclFreeReportFile(&report_, reportStart_);
}
