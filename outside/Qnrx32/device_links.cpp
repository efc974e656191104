#include "outside/Qnrx32/device_links.h"

#include "Kernel/rxker/qnrx_records.h"
#include "platform/win/byte_order.h"
#include "platform/win/win_error.h"

namespace qnrx32 {

using namespace qnrx;

namespace {

constexpr int kSendMs = 5000;
constexpr int kReplyMs = 20000;

std::vector<u8> registerBlock(bool on) {
  std::vector<u8> b(8);
  plat::storeLe32(b.data(), on);
  plat::storeLe32(b.data() + 4, on);
  return b;
}

}  // namespace

u32 SocketWatchLink::control(u32 code, const std::vector<u8>& block) {
  std::lock_guard<std::mutex> lock(mu_);
  plat::PacketSocket s;
  if (plat::PacketSocket::connect(name_, s)) return kUnreachable;
  Frame f;
  f.code = code;
  f.block = block;
  std::vector<u8> bytes;
  if (s.send(encodeFrame(f), -1, kSendMs) || s.receive(bytes, kMaxFrameSize, kReplyMs, nullptr))
    return kUnreachable;
  auto reply = parseFrame(bytes);
  return reply && reply->code == code ? reply->status : kUnreachable;
}

BrokerClient::BrokerClient(Decide decide, Notice notice, std::string name)
    : decide_(std::move(decide)), notice_(std::move(notice)), name_(std::move(name)) {}

BrokerClient::~BrokerClient() { stop(); }

u32 BrokerClient::send(u32 code, u32 sequence, std::vector<u8> block) {
  Frame f;
  f.code = code;
  f.sequence = sequence;
  f.block = std::move(block);
  return socket_.send(encodeFrame(f), -1, kSendMs);
}

u32 BrokerClient::start() {
  if (plat::PacketSocket::connect(name_, socket_)) return plat::kErrFileNotFound;
  std::vector<u8> bytes;
  if (send(IOCTL_QNRXKER_REGISTER, 0, registerBlock(true)) ||
      socket_.receive(bytes, kMaxFrameSize, kReplyMs, nullptr)) {
    socket_.close();
    return plat::kErrFileNotFound;
  }
  auto reply = parseFrame(bytes);
  const u32 status = !reply ? plat::kErrInvalidData : reply->status;
  if (status) {
    socket_.close();
    return status;
  }
  thread_ = std::thread([this] { loop(); });
  return 0;
}

void BrokerClient::stop() {
  if (socket_.valid()) send(IOCTL_QNRXKER_REGISTER, 0, registerBlock(false));
  socket_.shutdown();
  if (thread_.joinable()) thread_.join();
  socket_.close();
}

void BrokerClient::loop() {
  std::vector<u8> bytes;
  for (;;) {
    int fd = -1;
    if (socket_.receive(bytes, kMaxFrameSize, -1, &fd)) return;
    auto f = parseFrame(bytes);
    if (f && f->code == kQnrxSignalFrame && f->block.size() == 4) {
      const u32 what = plat::loadLe32(f->block.data());
      send(what == kSignalRequest ? IOCTL_QNRXKER_GET_REQUEST : IOCTL_QNRXKER_GET_GUI_DATA, 0, {});
    } else if (f && f->code == IOCTL_QNRXKER_GET_REQUEST && f->status == 0) {
      std::vector<u8> answer(kAnswerSize);
      u32 verdict = 0;
      try {
        verdict = decide_(*f, fd);
      } catch (...) {
      }
      plat::storeLe32(answer.data(), verdict);
      send(IOCTL_QNRXKER_SET_ANSWER, f->sequence, std::move(answer));
    } else if (f && f->code == IOCTL_QNRXKER_GET_GUI_DATA && f->status == 0 &&
               f->block.size() == kGuiBlockSize) {
      std::vector<u8> reply = f->block;
      u32 r = kReplyAllow;
      try {
        r = notice_(*f);
      } catch (...) {
      }
      plat::storeLe32(reply.data() + kGuiReply, r);
      send(IOCTL_QNRXKER_SET_GUI_ANSWER, f->sequence, std::move(reply));
    }
    plat::closeDescriptor(fd);
  }
}

}  // namespace qnrx32
