/*
 * Carries prompts from the monitor to the desktop agents over a frame socket and brings the
 * answers back. DeskServer::ask enters a question in waiting_, pushes it and sleeps on cv_ until
 * handle stores an answer under the same sequence, the agents asked are gone, time runs out or the
 * server stops. On the agent's end, DeskClient::loop keeps one connection up and hands prompts and
 * withdrawals to the handlers, while answer sends replies from other threads. In both classes mu_
 * guards the shared state and is released around pushes, handler calls and joins, since the code
 * reached there may need it.
 */
#include "outside/Qnrx32/desk.h"

#include <chrono>

#include "Kernel/rxker/qnrx_records.h"
#include "platform/win/byte_order.h"
#include "platform/win/win_error.h"

namespace qnrx32 {

using qnrx::Frame;

namespace {

constexpr int kDeskSendMs = 5000;
// An agent's answer may come this long after the dialog's own time-out ran out.
constexpr u32 kAnswerGraceMs = 2000;
// Longest time-out a prompt may ask the agent to keep its dialog up.
constexpr u32 kLongestPromptMs = 10 * 60 * 1000;
constexpr u32 kMostAgents = 16;

}  // namespace

Frame encodePrompt(u32 sequence, const Prompt& p) {
  Frame f;
  f.code = kDeskPrompt;
  f.sequence = sequence;
  f.block.assign(kPromptBlockSize, 0);
  plat::storeLe32(&f.block[0], p.kind);
  plat::storeLe32(&f.block[4], p.type);
  plat::storeLe32(&f.block[8], p.choices);
  plat::storeLe32(&f.block[12], p.timeoutMs);
  plat::storeLe32(&f.block[16], p.defaultAnswer);
  plat::storeLe32(&f.block[20], p.detailed);
  // Longer names are cut to what a frame may carry, so the agent can be shown a shortened path.
  f.name = p.file.substr(0, qnrx::kMaxFrameName);
  f.name2 = p.virus.substr(0, qnrx::kMaxFrameName);
  f.program = p.program.substr(0, qnrx::kMaxFrameName);
  return f;
}

std::optional<Prompt> parsePrompt(const Frame& f) {
  // The size must match exactly, which keeps the fixed offsets below inside the block.
  if (f.code != kDeskPrompt || f.block.size() != kPromptBlockSize) return std::nullopt;
  Prompt p;
  p.kind = plat::loadLe32(&f.block[0]);
  p.type = plat::loadLe32(&f.block[4]);
  p.choices = plat::loadLe32(&f.block[8]);
  p.timeoutMs = plat::loadLe32(&f.block[12]);
  p.defaultAnswer = plat::loadLe32(&f.block[16]);
  p.detailed = plat::loadLe32(&f.block[20]) != 0;
  if (p.kind != kPromptBlocker && p.kind != kPromptFinding) return std::nullopt;
  // Only the two known bits may be set: choices 3 passes, 4 is refused. A time-out of 600000 ms
  // passes, 600001 drops the whole prompt.
  if (p.choices & ~(kChoiceDelete | kChoiceMove) || p.timeoutMs > kLongestPromptMs)
    return std::nullopt;
  p.file = f.name;
  p.virus = f.name2;
  p.program = f.program;
  return p;
}

DeskServer::DeskServer()
    : server_([](const plat::PeerCredentials&) { return true; },  // the socket's mode admits
              [this](const qnrx::FrameServer::Call& call, int&) { return handle(call); },
              [this](u64 connection) { closed(connection); }, kMostAgents) {}

DeskServer::~DeskServer() { stop(); }

u32 DeskServer::start(const std::string& name, unsigned mode) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = false;
  }
  return server_.start(name, mode);
}

void DeskServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that an ask between testing its condition and going to sleep cannot miss
    // the wake-up.
    stopping_ = true;
  }
  cv_.notify_all();
  // Called without mu_, because handle and closed take it and could otherwise block the server's
  // shutdown.
  server_.stop();
  std::lock_guard<std::mutex> lock(mu_);
  agents_.clear();
}

size_t DeskServer::agents() {
  std::lock_guard<std::mutex> lock(mu_);
  return agents_.size();
}

Frame DeskServer::handle(const qnrx::FrameServer::Call& call) {
  Frame reply;
  reply.code = call.frame.code;
  reply.sequence = call.frame.sequence;
  std::lock_guard<std::mutex> lock(mu_);
  if (call.frame.code == kDeskHello) {
    // The uid comes from the connection's credentials, not from the frame, so an agent cannot
    // choose whose prompts it gets.
    agents_[call.connection] = call.peer.uid;
  } else if (call.frame.code == kDeskAnswer && call.frame.block.size() == 4 &&
             agents_.count(call.connection)) {
    auto it = waiting_.find(call.frame.sequence);
    // A late answer, a second one, or one from a connection that was not asked changes nothing,
    // yet its reply carries no error status.
    if (it != waiting_.end() && !it->second.answer && it->second.askedOn.count(call.connection)) {
      it->second.answer = plat::loadLe32(call.frame.block.data());
      cv_.notify_all();
    }
  } else {
    reply.status = qnrx::kStatusInvalidParameter;
  }
  return reply;
}

void DeskServer::closed(u64 connection) {
  std::lock_guard<std::mutex> lock(mu_);
  agents_.erase(connection);
  // Wakes the waiting questions so each checks again whether an agent it asked is still connected;
  // without this they would sleep until their deadline.
  cv_.notify_all();
}

std::set<u64> DeskServer::agentsOfLocked(u32 user) const {
  std::set<u64> out;
  // A prompt with no known user goes to nobody, even if an agent's uid had the same value as
  // kNoUser.
  if (user == qnrx::kNoUser) return out;
  for (const auto& [connection, uid] : agents_)
    if (uid == user) out.insert(connection);
  return out;
}

void DeskServer::push(const std::set<u64>& to, const Frame& f) {
  for (u64 a : to) server_.push(a, f);
}

u32 DeskServer::ask(const Prompt& p) {
  u32 sequence;
  std::set<u64> to;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return p.defaultAnswer;
    to = agentsOfLocked(p.user);
    if (to.empty()) return p.defaultAnswer;
    sequence = ++sequence_;
    // Entered before the push, so an answer that arrives before this thread waits still finds its
    // question.
    waiting_[sequence].askedOn = to;
  }
  push(to, encodePrompt(sequence, p));
  std::unique_lock<std::mutex> lock(mu_);
  // Widened to 64 bits so the sum cannot wrap. The default of 30000 ms gives a wait of 32000 ms,
  // counted from after the push.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(u64{p.timeoutMs} + kAnswerGraceMs);
  auto anyAskedLeft = [&] {
    // Looks only at the connections asked at the start; an agent that connects later does not
    // prolong the wait, as it never got the question.
    for (u64 a : to)
      if (agents_.count(a)) return true;
    return false;
  };
  cv_.wait_until(lock, deadline, [&] {
    return stopping_ || waiting_[sequence].answer.has_value() || !anyAskedLeft();
  });
  const u32 answer = waiting_[sequence].answer.value_or(p.defaultAnswer);
  // Erased before the withdrawal goes out, so an answer that crosses it finds no entry in handle
  // and is dropped.
  waiting_.erase(sequence);
  lock.unlock();
  Frame withdraw;
  withdraw.code = kDeskWithdraw;
  withdraw.sequence = sequence;
  // Goes to every connection asked, including the one that answered.
  push(to, withdraw);
  return answer;
}

void DeskServer::tell(const Prompt& p) {
  u32 sequence;
  std::set<u64> to;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    to = agentsOfLocked(p.user);
    if (to.empty()) return;
    // Shares the counter with ask but enters nothing in waiting_, so an answer to a notice cannot
    // settle a question.
    sequence = ++sequence_;
  }
  push(to, encodePrompt(sequence, p));
}

DeskClient::DeskClient(Handlers h, std::string name, int retryMs)
    : h_(std::move(h)), name_(std::move(name)), retryMs_(retryMs) {}

DeskClient::~DeskClient() { stop(); }

void DeskClient::start() {
  std::lock_guard<std::mutex> lock(mu_);
  // A second start while the thread exists does nothing; after stop has joined it, start works
  // again.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void DeskClient::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // Ends the endless receive in loop, which would otherwise keep the join below waiting.
    socket_.shutdown();
  }
  cv_.notify_all();
  // Joined without mu_, which loop needs to finish. stop must not be called from a handler, since
  // handlers run on this thread and a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  socket_.close();
}

bool DeskClient::connected() {
  std::lock_guard<std::mutex> lock(mu_);
  return socket_.valid();
}

void DeskClient::answer(u32 sequence, u32 value) {
  Frame f;
  f.code = kDeskAnswer;
  f.sequence = sequence;
  f.block.resize(4);
  plat::storeLe32(f.block.data(), value);
  std::lock_guard<std::mutex> lock(mu_);
  // With no connection the answer is dropped, not kept for the next one. Holding mu_ keeps loop
  // from closing the socket during the send.
  if (socket_.valid()) socket_.send(qnrx::encodeFrame(f), -1, kDeskSendMs);
}

void DeskClient::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    lock.unlock();
    plat::PacketSocket s;
    Frame hello;
    hello.code = kDeskHello;
    const bool up = plat::PacketSocket::connect(name_, s) == 0 &&
                    s.send(qnrx::encodeFrame(hello), -1, kDeskSendMs) == 0;
    lock.lock();
    // stop may have run while the connection was being made; its shutdown could not reach the
    // local socket, so the flag is tested before that becomes socket_.
    if (stopping_) break;
    if (!up) {
      cv_.wait_for(lock, std::chrono::milliseconds(retryMs_), [this] { return stopping_; });
      continue;
    }
    socket_ = std::move(s);
    lock.unlock();
    // Handlers run without mu_, so they may call answer or connected.
    if (h_.onLink) h_.onLink(true);
    std::vector<u8> bytes;
    for (;;) {
      // Only this thread receives; answers are sent from others under the lock.
      if (socket_.receive(bytes, qnrx::kMaxFrameSize, -1, nullptr) != 0) break;
      auto f = qnrx::parseFrame(bytes);
      // A frame that does not parse is skipped and the connection kept; replies to the hello and
      // to answers match neither code below and are passed over too.
      if (!f) continue;
      if (f->code == kDeskPrompt) {
        if (auto p = parsePrompt(*f); p && h_.onPrompt) h_.onPrompt(f->sequence, *p);
      } else if (f->code == kDeskWithdraw && h_.onWithdraw) {
        h_.onWithdraw(f->sequence);
      }
    }
    lock.lock();
    socket_.close();
    lock.unlock();
    if (h_.onLink) h_.onLink(false);
    lock.lock();
    if (!stopping_)
      cv_.wait_for(lock, std::chrono::milliseconds(retryMs_), [this] { return stopping_; });
  }
}

}  // namespace qnrx32
