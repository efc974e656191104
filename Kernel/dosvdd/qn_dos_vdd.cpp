#include "Kernel/dosvdd/qn_dos_vdd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Kernel/rxker/frame.h"
#include "platform/win/byte_order.h"
#include "platform/win/drive_map.h"
#include "platform/win/packet_socket.h"

namespace {

constexpr u32 kTestFileCode = 0xB2C70008;  // the layer's file test
constexpr char kLayerSocket[] = "QnWatch";
constexpr int kReplyTimeoutMs = 120000;

// The DOS name as a path: "X:\DIR\F.COM" on drive X's mount, "\DIR\F.COM" on C: ("/"), anything
// else relative to the host's folder. Empty when the drive has no mount.
std::string hostPath(const std::string& dosName) {
  std::string rest = dosName;
  std::string base;
  if (rest.size() >= 2 && rest[1] == ':') {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    for (const auto& d : plat::currentDriveMap({}))
      if (d.letter == letter) base = d.mountPoint;
    if (base.empty()) return {};
    rest.erase(0, 2);
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) rest.insert(0, "\\");
  }
  std::replace(rest.begin(), rest.end(), '\\', '/');
  if (base.empty() || base == "/") return rest;
  return base + rest;
}

// The layer's verdict word on the open file; 1 when it cannot be had.
u32 askLayer(int fd) {
  plat::PacketSocket s;
  if (plat::PacketSocket::connect(kLayerSocket, s)) return 1;
  qnrx::Frame f;
  f.code = kTestFileCode;
  if (s.send(qnrx::encodeFrame(f), fd, 5000)) return 1;
  std::vector<u8> bytes;
  if (s.receive(bytes, qnrx::kMaxFrameSize, kReplyTimeoutMs, nullptr)) return 1;
  auto r = qnrx::parseFrame(bytes);
  if (!r || r->code != kTestFileCode || r->status != 0 || r->block.size() != 4) return 1;
  return plat::loadLe32(r->block.data());
}

u32 check(const QnVddRegisters& regs, const u8* memory, u32 memorySize) {
  std::string name;
  if (!qnDosVddName(regs, memory, memorySize, name)) return 1;
  const std::string path = hostPath(name);
  if (path.empty()) return 1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 1;
  const u32 answer = askLayer(fd);
  ::close(fd);
  return answer;
}

}  // namespace

bool qnDosVddName(const QnVddRegisters& regs, const u8* memory, u32 memorySize, std::string& name) {
  if (!memory) return false;
  const u32 size = std::min(memorySize, kVdmMemorySize);
  const u32 flat = u32{regs.ds} * 16 + regs.dx;  // may reach past 1 MiB (the high memory area)
  if (flat >= size) return false;
  const u32 room = std::min(kVddNameSize, size - flat);
  const void* end = std::memchr(memory + flat, 0, room);
  if (!end) return false;  // no NUL within the name's bytes, or the name runs off the memory
  name.assign(reinterpret_cast<const char*>(memory + flat),
              static_cast<const u8*>(end) - (memory + flat));
  return !name.empty();
}

extern "C" {

u32 QnDosVddInitialize(u32) {
  plat::PacketSocket probe;
  plat::PacketSocket::connect(kLayerSocket, probe);
  return 1;
}

void QnDosVddRegisterInit(QnVddRegisters* regs) {
  if (regs) regs->cf = 0;
}

void QnDosVddDispatch(QnVddRegisters* regs, const u8* memory, u32 memorySize) {
  if (!regs) return;
  u32 answer = 1;
  try {
    if (regs->si == 1) answer = check(*regs, memory, memorySize);
  } catch (...) {
    answer = 1;
  }
  regs->zf = answer != 0;
  regs->cf = 0;
}

}  // extern "C"
