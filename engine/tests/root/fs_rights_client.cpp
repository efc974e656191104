// Test helper: a client of a running QnEngine that the test starts as another OS user. Logs in
// and carries out its arguments in order, one line of output each:
//   list <folder>                folder content: "list <status> <entries>"
//   info <path>                  file information: "info <status>"
//   scan <folder> <moveFolder>   a task over the folder: "scan <status>", then "found <name>"
//                                for each infected object
//   resident <folder>            as scan, the task marked resident (Uses_Qnrx) first
//   delete <path>                file action on a found object: "delete <status>"
//   move <path> <target>         file action on a found object: "move <status>"
//   swap <path> <linkTarget>     <path> renamed to <path>.old and a link to <linkTarget> put in
//                                its place: "swap <errno>"
//   profile <section> <key> <file>  a setting of a file in the data folder:
//                                "profile <status> <value>"
// Usage: fs_rights_client <user> <group> <password> <command>...
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"

namespace {

using namespace std::chrono_literals;

constexpr u32 kPrepared = 1u << 31, kRunning = 1u << 29;

std::mutex gMutex;
std::condition_variable gCv;
std::vector<MessageBody> gBodies;

u32 callback(void* body, u32) {
  std::lock_guard l(gMutex);
  gBodies.push_back(*static_cast<MessageBody*>(body));
  gCv.notify_all();
  return 0;
}

template <class Pred>
bool waitFor(size_t from, Pred pred, std::chrono::seconds limit = 60s) {
  std::unique_lock l(gMutex);
  return gCv.wait_for(l, limit, [&] {
    return std::any_of(gBodies.begin() + static_cast<std::ptrdiff_t>(from), gBodies.end(), pred);
  });
}

// Waits for a body at or after `at` that satisfies pred, and moves `at` past it.
template <class Pred>
bool waitNext(size_t& at, Pred pred, std::chrono::seconds limit = 60s) {
  std::unique_lock l(gMutex);
  return gCv.wait_for(l, limit, [&] {
    for (size_t k = at; k < gBodies.size(); ++k) {
      if (pred(gBodies[k])) {
        at = k + 1;
        return true;
      }
    }
    return false;
  });
}

size_t delivered() {
  std::lock_guard l(gMutex);
  return gBodies.size();
}

// Runs a task over the folder to its end; the infected objects it reported by name.
u32 scan(u32 s, const std::string& folder, const std::string& moveFolder,
         std::map<std::string, MessageBody>& found, bool resident = false) {
  const u32 t = sclNewTask(s, 0);
  if (!t) return 8;
  if (u32 rc = sclLockTask(s, t, 1, 0)) return rc;
  if (resident) {
    if (u32 rc = sclSetProperty(s, t, "Uses_Qnrx", "STANDARD")) return rc;
  }
  const std::pair<const char*, std::string> properties[] = {
      {"TaskName", "Rights"}, {"InclAreas", folder + "+"}, {"FlagsArea", "0"},
      {"FlagsFile", "1001"},  {"FlagsScan", "1"},          {"FlagsEngine", "200000"},
      {"FlagsGui", "0"},      {"MoveFolder", moveFolder}};
  for (const auto& [key, value] : properties)
    if (u32 rc = sclSetProperty(s, t, key, value.c_str())) return rc;
  if (u32 rc = sclLockTask(s, t, 0, 0)) return rc;
  const size_t from = delivered();
  if (u32 rc = sclTaskExecPrepare(s, t)) return rc;
  if (u32 rc = sclTaskExecStart(s, t, 0)) return rc;
  // A session's notices come in the order of the changes: the run, then the clean after its end,
  // which follows the run's results.
  auto notice = [&](bool running) {
    return [=](const MessageBody& b) {
      return b.id() == MSG_TASK_CHANGED && b.tag() == 0 && b.session() == s && b.u32At(32) == t &&
             (running ? (b.u32At(36) & kRunning) != 0 : !(b.u32At(36) & (kRunning | kPrepared)));
    };
  };
  size_t at = from;
  if (!waitNext(at, notice(true)) || !waitNext(at, notice(false))) return 1460;
  std::lock_guard l(gMutex);
  for (size_t i = from; i < gBodies.size(); ++i) {
    const MessageBody& b = gBodies[i];
    if (b.id() == MSG_OBJECT_RESULT && b.session() == s && b.handle() == t &&
        b.status() == RC_VIRUS_FOUND)
      found[std::string(b.text(kResultObjectName, kResultObjectNameSize))] = b;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  if (u32 rc = sclInitClient(callback, SCL_NO_SERVER_START, 20000)) {
    std::printf("init %u\n", rc);
    return 1;
  }
  const char* group = argv[2][0] ? argv[2] : nullptr;
  const u32 s = sclLogin(nullptr, argv[1], group, argv[3], nullptr);
  if (!s) {
    std::printf("login failed\n");
    sclFreeClient(false);
    return 1;
  }
  std::map<std::string, MessageBody> found;
  for (int i = 4; i < argc; ++i) {
    const std::string command = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (command == "list") {
      MessageBody b =
          MessageBody::request(MSG_FOLDER_CONTENT, messageUsedLength(MSG_FOLDER_CONTENT));
      b.setText(kInfoPath, kInfoPathSize, next());
      const size_t from = delivered();
      const u32 rc = sclSendMessage(s, &b);
      // The entries come as notices ahead of the answer, which the callback sees too.
      auto isAnswer = [&](const MessageBody& n) {
        return n.id() == MSG_FOLDER_CONTENT && n.tag() == b.tag() && n.status() != 0;
      };
      waitFor(from, isAnswer);
      size_t entries = 0;
      u32 status = rc;  // the call's own status when the answer never came
      {
        std::lock_guard l(gMutex);
        for (size_t k = from; k < gBodies.size(); ++k) {
          if (isAnswer(gBodies[k])) {
            status = gBodies[k].status();
            break;
          }
          entries += gBodies[k].id() == MSG_FOLDER_CONTENT && gBodies[k].tag() == b.tag();
        }
      }
      std::printf("list %u %zu\n", status, entries);
    } else if (command == "info") {
      u8 data[kMessageBodySize] = {};
      std::printf("info %u\n", sclFileInfo(s, next().c_str(), data));
    } else if (command == "scan" || command == "resident") {
      const std::string folder = next();
      const std::string moveFolder = command == "scan" ? next() : "";
      found.clear();
      std::printf("scan %u\n", scan(s, folder, moveFolder, found, command == "resident"));
      for (const auto& [name, body] : found) std::printf("found %s\n", name.c_str());
    } else if (command == "swap") {
      const std::string path = next(), target = next();
      int e = std::rename(path.c_str(), (path + ".old").c_str()) == 0 &&
                      ::symlink(target.c_str(), path.c_str()) == 0
                  ? 0
                  : errno;
      std::printf("swap %d\n", e);
    } else if (command == "profile") {
      const std::string section = next(), key = next(), file = next();
      char value[260] = {};
      const u32 rc = sclGetProfileString(s, section.c_str(), key.c_str(), value, sizeof value, "",
                                         file.c_str());
      std::printf("profile %u %s\n", rc, value);
    } else if (command == "delete" || command == "move") {
      const std::string path = next();
      const std::string target = command == "move" ? next() : "";
      auto it = found.find(path);
      u32 rc = 2;
      if (it != found.end()) {
        FoundItem item{};
        rc = sclInitResult(&item, it->second.bytes);
        if (rc == 0)
          rc = command == "delete" ? sclFileDelete(SCL_MODE_WAIT, &item, 0x100)
                                   : sclFileMove(SCL_MODE_WAIT, &item, target.c_str(), 0);
        std::free(item.moveTarget);
      }
      std::printf("%s %u\n", command.c_str(), rc);
    }
    std::fflush(stdout);
  }
  sclLogout(s);
  sclFreeClient(false);
  return 0;
}
