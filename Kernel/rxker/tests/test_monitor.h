// A resident monitor for tests: registers on the broker's socket and answers every question and
// notice it is woken for, on a thread of its own.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "Kernel/rxker/frame.h"
#include "Kernel/rxker/qnrx_records.h"
#include "platform/win/byte_order.h"
#include "platform/win/packet_socket.h"

namespace qnrx_test {

class TestMonitor {
 public:
  // decide(request frame, opened file or -1) gives the verdict; noticeReply the notice's reply.
  using Decide = std::function<u32(const qnrx::Frame&, int fd)>;
  using NoticeReply = std::function<u32(const qnrx::Frame&)>;
  TestMonitor(std::string socketName, Decide decide, NoticeReply noticeReply = nullptr)
      : name_(std::move(socketName)), decide_(std::move(decide)), notice_(std::move(noticeReply)) {}
  ~TestMonitor() { stop(); }

  // Connects and registers; the status of the register reply, or ~0 when nothing answered.
  u32 start() {
    if (plat::PacketSocket::connect(name_, socket_)) return ~0u;
    qnrx::Frame reg;
    reg.code = qnrx::IOCTL_QNRXKER_REGISTER;
    reg.block.resize(8);
    plat::storeLe32(reg.block.data(), 1);
    plat::storeLe32(reg.block.data() + 4, notice_ ? 1 : 0);
    if (socket_.send(qnrx::encodeFrame(reg), -1, 5000)) return ~0u;
    std::vector<u8> bytes;
    if (socket_.receive(bytes, qnrx::kMaxFrameSize, 20000, nullptr)) return ~0u;
    auto reply = qnrx::parseFrame(bytes);
    if (!reply) return ~0u;
    if (reply->status == 0) thread_ = std::thread([this] { loop(); });
    return reply->status;
  }
  void stop() {
    socket_.shutdown();
    if (thread_.joinable()) thread_.join();
    socket_.close();
  }
  std::atomic<int> answered{0};

 private:
  void send(u32 code, u32 sequence, std::vector<u8> block) {
    qnrx::Frame f;
    f.code = code;
    f.sequence = sequence;
    f.block = std::move(block);
    socket_.send(qnrx::encodeFrame(f), -1, 5000);
  }
  void loop() {
    std::vector<u8> bytes;
    for (;;) {
      int fd = -1;
      if (socket_.receive(bytes, qnrx::kMaxFrameSize, -1, &fd)) return;
      auto f = qnrx::parseFrame(bytes);
      if (!f) {
        plat::closeDescriptor(fd);
        continue;
      }
      if (f->code == qnrx::kQnrxSignalFrame && f->block.size() == 4) {
        const u32 what = plat::loadLe32(f->block.data());
        send(what == qnrx::kSignalRequest ? qnrx::IOCTL_QNRXKER_GET_REQUEST
                                          : qnrx::IOCTL_QNRXKER_GET_GUI_DATA,
             0, {});
      } else if (f->code == qnrx::IOCTL_QNRXKER_GET_REQUEST && f->status == 0) {
        std::vector<u8> answer(qnrx::kAnswerSize);
        plat::storeLe32(answer.data(), decide_(*f, fd));
        ++answered;  // before the answer, so the asker sees it counted
        send(qnrx::IOCTL_QNRXKER_SET_ANSWER, f->sequence, answer);
      } else if (f->code == qnrx::IOCTL_QNRXKER_GET_GUI_DATA && f->status == 0 && notice_) {
        std::vector<u8> reply = f->block;
        plat::storeLe32(reply.data() + qnrx::kGuiReply, notice_(*f));
        ++answered;
        send(qnrx::IOCTL_QNRXKER_SET_GUI_ANSWER, f->sequence, reply);
      }
      plat::closeDescriptor(fd);
    }
  }

  std::string name_;
  Decide decide_;
  NoticeReply notice_;
  plat::PacketSocket socket_;
  std::thread thread_;
};

// Reads what an opened file holds from its start.
inline std::string readAll(int fd) {
  std::string out;
  char buf[256];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace qnrx_test
