/*
 * Links the monitor to two frame sockets. SocketWatchLink makes one request and reads one reply
 * per connection. BrokerClient keeps a registered connection: serve gets a signal, fetches the
 * waiting request or notice, and receives it as a later frame in the same loop. It answers
 * requests itself through decide_ and queues notices for noticeLoop, which answers them through
 * notice_ on a second thread. When the connection ends, loop reconnects and registers until it
 * succeeds or stop is called.
 */
#include "outside/Qnrx32/device_links.h"

#include <chrono>

#include "Kernel/rxker/qnrx_records.h"
#include "platform/win/byte_order.h"
#include "platform/win/event_log.h"
#include "platform/win/win_error.h"

namespace qnrx32 {

using namespace qnrx;

namespace {

constexpr int kSendMs = 5000;
constexpr int kReplyMs = 20000;

std::vector<u8> registerBlock(bool on) {
  std::vector<u8> b(8);
  plat::storeLe32(b.data(), on);
  // One word for each of the two events, so both are claimed or released together: 1 and 1, or 0
  // and 0.
  plat::storeLe32(b.data() + 4, on);
  return b;
}

}  // namespace

u32 SocketWatchLink::control(u32 code, const std::vector<u8>& block) {
  std::vector<u8> reply;
  return control(code, block, reply);
}

u32 SocketWatchLink::control(u32 code, const std::vector<u8>& block, std::vector<u8>& reply) {
  reply.clear();
  // Held for the whole exchange, so calls go out one at a time and a second caller may wait out
  // the first one's time-outs.
  std::lock_guard<std::mutex> lock(mu_);
  plat::PacketSocket s;
  if (plat::PacketSocket::connect(name_, s)) return kUnreachable;
  Frame f;
  f.code = code;
  f.block = block;
  std::vector<u8> bytes;
  if (s.send(encodeFrame(f), -1, kSendMs) || s.receive(bytes, kMaxFrameSize, kReplyMs, nullptr))
    return kUnreachable;
  auto answer = parseFrame(bytes);
  // A reply with another code counts as no reply, and the caller's block stays empty.
  if (!answer || answer->code != code) return kUnreachable;
  // Handed over even when the status is an error.
  reply = std::move(answer->block);
  return answer->status;
}

BrokerClient::BrokerClient(Decide decide, Notice notice, std::function<void()> registeredAgain,
                           std::string name, int retryMs)
    : decide_(std::move(decide)),
      notice_(std::move(notice)),
      registeredAgain_(std::move(registeredAgain)),
      name_(std::move(name)),
      retryMs_(retryMs) {}

BrokerClient::~BrokerClient() { stop(); }

u32 BrokerClient::send(plat::PacketSocket& s, u32 code, u32 sequence, std::vector<u8> block) {
  Frame f;
  f.code = code;
  f.sequence = sequence;
  f.block = std::move(block);
  return s.send(encodeFrame(f), -1, kSendMs);
}

u32 BrokerClient::connectAndRegister(plat::PacketSocket& out) {
  plat::PacketSocket s;
  if (plat::PacketSocket::connect(name_, s)) return plat::kErrFileNotFound;
  std::vector<u8> bytes;
  if (send(s, IOCTL_QNRXKER_REGISTER, 0, registerBlock(true)) ||
      s.receive(bytes, kMaxFrameSize, kReplyMs, nullptr))
    return plat::kErrFileNotFound;
  auto reply = parseFrame(bytes);
  const u32 status = !reply ? plat::kErrInvalidData : reply->status;
  // out is touched only on success, so a failed attempt leaves the caller's socket as it was.
  if (status == 0) out = std::move(s);
  return status;
}

u32 BrokerClient::start() {
  plat::PacketSocket s;
  // The first registration runs on the caller's thread, so its failure is returned and no thread
  // starts; only a connection lost later is retried. Call stop before starting again, because
  // assigning to a running std::thread ends the program.
  if (u32 rc = connectAndRegister(s)) return rc;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = false;
    socket_ = std::move(s);
  }
  thread_ = std::thread([this] { loop(); });
  noticeThread_ = std::thread([this] { noticeLoop(); });
  return 0;
}

void BrokerClient::noticeLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    noticeCv_.wait(lock, [this] { return stopping_ || !notices_.empty(); });
    if (stopping_) return;
    const Frame f = std::move(notices_.front());
    notices_.pop_front();
    lock.unlock();
    // The answer is the notice's own block with the reply word filled in; serve queues only blocks
    // of kGuiBlockSize.
    std::vector<u8> reply = f.block;
    // Stands when notice_ throws, so the broker still gets an answer.
    u32 r = kReplyAllow;
    try {
      r = notice_(f);
    } catch (...) {
    }
    plat::storeLe32(reply.data() + kGuiReply, r);
    lock.lock();
    // A connection made since answers nothing of this: the broker drops a stale sequence.
    if (socket_.valid()) send(socket_, IOCTL_QNRXKER_SET_GUI_ANSWER, f.sequence, std::move(reply));
  }
}

void BrokerClient::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // The release must go out before the shutdown, after which nothing more can be sent.
    if (socket_.valid()) send(socket_, IOCTL_QNRXKER_REGISTER, 0, registerBlock(false));
    socket_.shutdown();
  }
  cv_.notify_all();
  noticeCv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Waits for a notice_ call under way, so stop lasts as long as that call does; notices still
  // queued are discarded unanswered.
  if (noticeThread_.joinable()) noticeThread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  socket_.close();
  notices_.clear();
}

void BrokerClient::loop() {
  for (;;) {
    serve(socket_);  // until the device closes the connection or stop() shuts it
    std::unique_lock<std::mutex> lock(mu_);
    socket_.close();
    if (stopping_) return;
    // Nothing shows this elsewhere: the resident task still counts as running.
    plat::reportEvent("Qnrx32", plat::EventSeverity::kError,
                      "The resident monitor lost the on-access layer (QnWatch): files opened or "
                      "run are not checked until it is back");
    for (;;) {
      // Waits before each attempt, the first included, and returns at once when stop sets the
      // flag.
      if (cv_.wait_for(lock, std::chrono::milliseconds(retryMs_), [this] { return stopping_; }))
        return;
      lock.unlock();
      plat::PacketSocket s;
      const bool registered = connectAndRegister(s) == 0;
      lock.lock();
      // stop may have come during the attempt, when its shutdown could only reach the old socket;
      // the new one is then not taken over.
      if (stopping_) return;
      if (registered) {
        socket_ = std::move(s);
        break;
      }
    }
    lock.unlock();
    plat::reportEvent("Qnrx32", plat::EventSeverity::kInformation,
                      "The resident monitor is back on the on-access layer (QnWatch)");
    // Runs without mu_ and before serve resumes, so requests on the new connection are not
    // answered until it returns.
    if (registeredAgain_) registeredAgain_();
  }
}

void BrokerClient::serve(plat::PacketSocket& s) {
  std::vector<u8> bytes;
  for (;;) {
    // Reset on each pass, so a frame without a descriptor does not close the previous one's number
    // again.
    int fd = -1;
    if (s.receive(bytes, kMaxFrameSize, -1, &fd)) return;
    auto f = parseFrame(bytes);
    if (f && f->code == kQnrxSignalFrame && f->block.size() == 4) {
      const u32 what = plat::loadLe32(f->block.data());
      if (what == kSignalRelink) {
        // The broker took the link down while this thread was stopped or busy: answering again.
        send(s, IOCTL_QNRXKER_REGISTER, 0, registerBlock(true));
      } else {
        send(s, what == kSignalRequest ? IOCTL_QNRXKER_GET_REQUEST : IOCTL_QNRXKER_GET_GUI_DATA, 0,
             {});
      }
    } else if (f && f->code == IOCTL_QNRXKER_GET_REQUEST && f->status == 0) {
      std::vector<u8> answer(kAnswerSize);
      u32 verdict = 0;
      bool clean = false;
      try {
        verdict = decide_(*f, fd, clean);
      } catch (...) {
        // decide_ may have set clean before it threw; the verdict is still 0 here, and clean must
        // not go out with it.
        clean = false;
      }
      plat::storeLe32(answer.data(), verdict);
      // The clean mark needs a zero verdict: clean with verdict 5 is stored as 0.
      plat::storeLe32(answer.data() + kAnswerClean, clean && !verdict);
      send(s, IOCTL_QNRXKER_SET_ANSWER, f->sequence, std::move(answer));
    } else if (f && f->code == IOCTL_QNRXKER_GET_GUI_DATA && f->status == 0 &&
               f->block.size() == kGuiBlockSize) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Only queued here, so a notice that waits for the user does not hold up the next request.
        notices_.push_back(std::move(*f));
      }
      noticeCv_.notify_all();
    }
    // Reached for unreadable and unknown frames too, so no descriptor leaks. decide_ only borrows
    // fd and must not close it.
    plat::closeDescriptor(fd);
  }
}

}  // namespace qnrx32
