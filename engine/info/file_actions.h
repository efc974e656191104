// The file actions (MSG_FILE_ACTION): ignore or accept an integrity change, delete, repair or move
// an object that a scan reported, a plain file or a member of a container. handle() runs with the
// asking session's file-system identity (the caller takes it), so files are changed only as that
// account could change them; the quarantine, the temporary folder and the unpacking module are
// the server's and are used with its own rights. Every action is bounded besides: only objects this
// server reported to the asking session (or the session it was linked to), only with the account's
// right for the action, plain files opened without following a link and only while they are still
// the file that was reported (else 34606, nothing done), and moves only into the reporting task's
// MoveFolder or the suite's quarantine folder, never replacing a file there. The quarantine folder
// (private, in the data folder) also takes what a delete without flag 0x100 removes, as a recycle
// bin would.
//
// Member actions (delete, repair, move of a member) on a container that a scan reads are put off
// (34605, the request back in the delayed store) and gathered by session and container, and so
// are the ones that come while a gathering is open, or soon after the scan let go of the container
// while the session has other findings in it. When a gathered request comes back, the container
// is no longer read and nothing joined since that request was put off, every gathered action is
// carried out in one rewrite of the container (and of each archive inside it on the way); each
// request is answered with its own outcome, the others as they come back.
//
// Threads: handle() runs on the dispatcher thread, one request at a time.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/engines/engine_table.h"
#include "engine/info/plain_file.h"
#include "engine/info/repair_request.h"
#include "engine/info/reported_objects.h"
#include "engine/scan/scan_object.h"
#include "platform/win/file.h"
#include "protocol/message.h"

namespace qn::info {

struct MemberWork;

// Flags above the action byte.
inline constexpr u32 kActionNoShell = 0x100;         // delete outright; members may be deleted
inline constexpr u32 kActionConfirm = 0x200;         // the shell may ask (no one to ask here)
inline constexpr u32 kActionProgress = 0x400;        // the shell may show progress
inline constexpr u32 kActionAtRestart = 0x1000;      // what cannot be done now, at the next start
inline constexpr u32 kActionWipeOnFailure = 0x2000;  // wipe and delete when the shell fails
// Account rights of the actions.
inline constexpr u32 kRightUpdate = 0x800, kRightDelete = 0x200, kRightRepair = 0x100,
                     kRightMove = 0x400;

struct FileActionRequest {
  u32 action = 0;  // low byte of the action word
  u32 flags = 0;   // the action word without its low byte
  std::string path, target;
  RepairRequest repair{};
  u32 value = 0;  // handed to the scan object (the result's pack id)
};
FileActionRequest decodeFileAction(const MessageBody& body);

struct FileActionHost {
  // Account flags of a session; false when the session does not exist.
  std::function<bool(u32 session, u32& accountFlags)> account;
  // The session whose identity a session took over at its login, or 0.
  std::function<u32(u32 session)> linkedSession;
  // Puts the request back into the delayed store, due after `seconds`.
  std::function<u32(const MessageRecord& record, u32 seconds)> requeue;
  // The MoveFolder property of a task; false when the task or the property is gone.
  std::function<bool(u32 task, std::string& folder)> taskMoveFolder;
};

class FileActions {
 public:
  FileActions(EngineTable& engines, ReportedObjects& reported, FileActionHost host);
  // The answer's status; the record keeps its id.
  u32 handle(MessageRecord& record);

 private:
  // A request with its rights checked and the finding it names.
  struct Checked {
    FileActionRequest request;
    ReportedObject reported;
    u32 reportedTo = 0;
    bool changes = false;
    bool member = false;  // a member of the container file reported.file
  };
  u32 check(const MessageRecord& record, Checked& out);
  // A gathered member action: the request as it came and, once carried out, its outcome.
  struct MemberAction {
    MessageRecord record;
    std::string key;
    u64 seenJoins = 0;  // the gathering's joins when the request was last put off
    u32 result = 0;
  };
  struct Gathering {
    std::vector<MemberAction> actions;
    std::unordered_map<std::string, size_t> byKey;  // where each request is in actions
    u64 joins = 0;
    std::chrono::steady_clock::time_point touched;
  };
  u32 memberAction(MessageRecord& record, const Checked& checked);
  // Carries out member actions of the session on one container file, all in one rewrite of it;
  // each action's outcome in its result.
  void runMemberActions(const std::string& container, std::vector<MemberAction>& actions);
  // A member's way out of its container before the rewrite: a move's copy at its target, a
  // repair's repaired content.
  u32 prepareMove(MemberWork& work, const Checked& checked);
  u32 prepareRepair(MemberWork& work, RepairRequest request);
  // `checked`: the plain file found to be the reported one, still open.
  u32 run(const FileActionRequest& request, const ReportedObject& reported, ScanObject& object,
          PlainFile& checked);
  u32 deleteFile(PlainFile& f, const std::string& path, u32 flags);
  u32 moveFile(PlainFile& f, const std::string& path, const std::string& target, u32 task,
               u32 flags);
  // Opens the folder a move may write into; closed, with `rc` set, when the target is not allowed.
  // quarantine: the folder is the server's quarantine, written with the server's rights.
  plat::File openTargetFolder(const std::string& target, u32 task, std::string& name, u32& rc,
                              bool& quarantine);

  EngineTable& engines_;
  ReportedObjects& reported_;
  FileActionHost host_;
  // By session and container file; dispatcher thread only.
  std::map<std::pair<u32, std::string>, Gathering> gathered_;
  // Outcomes of requests carried out with another one, until they come back; their keys oldest
  // first, so that forgetting the old ones never walks the rest.
  std::unordered_map<std::string, std::pair<u32, std::chrono::steady_clock::time_point>> answered_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> answeredOrder_;
};

// The quarantine folder "Quarantine" in the data folder, made private (0700) when missing. 0, or
// 5 when the name is taken by anything but a private folder of this account.
u32 quarantineFolder(std::string& out);

}  // namespace qn::info
