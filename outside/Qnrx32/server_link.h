// The monitor's link to the local scanning server through QnLink: a session joined to the one that
// started the resident task, its task properties, and files fed to the task with their results.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "outside/Qnrx32/monitor.h"
#include "outside/Qnrx32/qnrx32.h"
#include "protocol/message.h"

namespace qnrx32 {

// The server that loaded the monitor feeds its tasks itself (null: through QnLink). Set before
// start.
void setServerFeed(const QnrxServerFeed* feed);
// The engine slots of the server that feeds its tasks itself, by bit; 0 when not known.
u32 serverEngines();

class LinkServer : public ServerLink {
 public:
  // Starts QnLink in this process; one LinkServer at a time. 0 or the error.
  u32 start();
  void stop();

  u32 join(u32 session, u32& joined) override;
  // The logout goes out from a thread of its own: the server may call TaskStop while it waits for
  // the task's run to end, and must not wait for its own answer to the logout as well.
  void leave(u32 joined) override;
  u32 property(u32 session, u32 task, const std::string& name, std::string& value) override;
  u32 feed(u32 session, u32 task, const std::string& name, u32 timeoutMs, Finding& found,
           int fd = -1) override;
  u32 fileAction(u32 session, u32 task, const std::string& name, const Finding& found,
                 FileAction action, u32 flags, const std::string& target) override;
  u32 count(u32 session, u32 task, u64 objects, u64 bytes) override;

 private:
  struct Waiter {
    std::function<bool(const MessageBody&)> wanted;
    bool done = false;
    MessageBody body{};
  };
  // Sends with a fresh tag and waits up to timeoutMs for a wanted body of that tag.
  u32 exchange(const std::function<u32(u32 tag)>& send,
               std::function<bool(const MessageBody&)> wanted, u32 timeoutMs, MessageBody& out);
  static u32 delivered(void* body);
  void take(const MessageBody& body);
  void logoutLoop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<u32, Waiter*> waiters_;
  u32 nextTag_ = 0x51000000;
  std::deque<u32> leaving_;
  bool stopping_ = false;
  std::thread logouts_;
};

}  // namespace qnrx32
