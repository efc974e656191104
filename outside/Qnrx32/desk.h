// The resident monitor's desktop side: its questions and notices go to the session agents that run
// in the users' desktop sessions (QnSessionAgent), which show them and send the answer back. The
// agents connect to the monitor's "QnrxDesk" socket (mode 0660: root and the suite's group). A
// prompt is shown only to the agents of the user it concerns (the kernel's word on the agent's
// uid, taken when it said hello): a finding names another user's file and program, and a question
// lets its answer act with the monitor's rights. Only an agent the prompt went to may answer it;
// the first such answer counts and the others are withdrawn. A question nobody answers within its
// time-out, or whose user has no agent connected (or is not known), takes its default.
//
// Frames (frame.h) on that socket:
//   agent -> monitor  kDeskHello (once, after connecting), kDeskAnswer (sequence, u32 answer)
//   monitor -> agent  kDeskPrompt (sequence, the prompt block, file, virus, program),
//                     kDeskWithdraw (sequence: close that prompt, it is answered or timed out)
#pragma once
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Kernel/rxker/frame.h"
#include "Kernel/rxker/frame_server.h"
#include "platform/win/packet_socket.h"

namespace qnrx32 {

inline constexpr u32 kDeskHello = 0x51444B01, kDeskAnswer = 0x51444B02, kDeskPrompt = 0x51444B03,
                     kDeskWithdraw = 0x51444B04;
inline constexpr char kDeskSocket[] = "QnrxDesk";

// Prompt kinds.
inline constexpr u32 kPromptBlocker = 1;  // a program wrote, renamed or deleted a protected file:
                                          // answered kReplyAllow, kReplyDeny, kReplyAllowAndStop
inline constexpr u32 kPromptFinding = 2;  // a virus was found: told, or asked what to do
// What happened to a finding's file (the prompt's type).
inline constexpr u32 kFindingRefused = 1, kFindingAllowed = 2, kFindingDeleted = 3,
                     kFindingMoved = 4, kFindingLeft = 5, kFindingFailed = 6;
// The choices a finding's question offers, and its answers (kChoiceNone: leave the file).
inline constexpr u32 kChoiceNone = 0, kChoiceDelete = 1, kChoiceMove = 2;

inline constexpr u32 kPromptBlockSize = 24;

struct Prompt {
  u32 kind = kPromptBlocker;
  u32 type = 0;     // blocker: the notice type (1 write, 2 rename, 3 delete, 4 format)
  u32 choices = 0;  // finding: kChoiceDelete | kChoiceMove bits offered; 0 only tells
  u32 timeoutMs = 30000;
  u32 defaultAnswer = 0;
  bool detailed = false;  // show the program and the file in full
  std::string file, virus, program;
  u32 user = qnrx::kNoUser;  // whom it concerns; not sent to the agent
  bool asks() const { return kind == kPromptBlocker || choices != 0; }
};

qnrx::Frame encodePrompt(u32 sequence, const Prompt& p);
// Null for a frame that is no well-formed prompt (frames from the socket are hostile).
std::optional<Prompt> parsePrompt(const qnrx::Frame& f);

class Desk {
 public:
  virtual ~Desk() = default;
  // Shows a question to its user's agents and waits for the first one's answer, or gives the
  // default when none answers within the time-out or none runs.
  virtual u32 ask(const Prompt& p) = 0;
  // Shows a notice to its user's agents; does not wait.
  virtual void tell(const Prompt& p) = 0;
};

class DeskServer : public Desk {
 public:
  DeskServer();
  ~DeskServer() override;
  u32 start(const std::string& name = kDeskSocket, unsigned mode = 0660);
  // Lets every waiting question go with its default and closes the socket.
  void stop();

  u32 ask(const Prompt& p) override;
  void tell(const Prompt& p) override;
  size_t agents();

 private:
  qnrx::Frame handle(const qnrx::FrameServer::Call& call);
  void closed(u64 connection);
  // The connections of the user's agents.
  std::set<u64> agentsOfLocked(u32 user) const;
  void push(const std::set<u64>& to, const qnrx::Frame& f);

  struct Waiting {
    std::optional<u32> answer;
    std::set<u64> askedOn;  // the connections the question went to: only they may answer
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<u64, u32> agents_;       // connection -> the agent's uid
  std::map<u32, Waiting> waiting_;  // by sequence
  u32 sequence_ = 0;
  bool stopping_ = false;
  qnrx::FrameServer server_;
};

// The agent's end: connects, says hello and hands each prompt to onPrompt on its own thread; the
// agent answers with answer(). onWithdraw closes a prompt that no longer waits. onLost: the
// monitor went away (the client connects again every retryMs until stopped).
class DeskClient {
 public:
  struct Handlers {
    std::function<void(u32 sequence, const Prompt&)> onPrompt;
    std::function<void(u32 sequence)> onWithdraw;
    std::function<void(bool connected)> onLink;
  };
  explicit DeskClient(Handlers h, std::string name = kDeskSocket, int retryMs = 2000);
  ~DeskClient();
  void start();
  void stop();
  void answer(u32 sequence, u32 value);
  bool connected();

 private:
  void loop();

  Handlers h_;
  std::string name_;
  int retryMs_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  plat::PacketSocket socket_;
  std::thread thread_;
};

}  // namespace qnrx32
