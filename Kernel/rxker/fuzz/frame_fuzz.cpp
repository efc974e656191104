// Frames come from local sockets: whatever parses must encode back to the same bytes, and the
// device must answer any of them without harm.
#include <cstdlib>
#include <cstring>

#include "Kernel/rxker/device.h"
#include "Kernel/rxker/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::span<const u8> in(data, size);
  auto f = qnrx::parseFrame(in);
  if (!f) return 0;
  auto again = qnrx::encodeFrame(*f);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
  static qnrx::Device device(qnrx::steadyBrokerClock(), qnrx::BrokerSettings{}, nullptr, 0);
  int fd = -1;
  device.control(1, *f, fd);
  device.control(2, *f, fd);
  return 0;
}
