// The DOS program's registers and memory: the first 4 bytes are DS and DX, the rest the memory
// from a segment near its end, so names that run off it are tried.
#include <vector>

#include "Kernel/dosvdd/qn_dos_vdd.h"
#include "platform/win/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 4) return 0;
  QnVddRegisters regs{1, plat::loadLe16(data), plat::loadLe16(data + 2), 0, 0};
  std::vector<u8> memory(data + 4, data + size);
  std::string name;
  qnDosVddName(regs, memory.data(), static_cast<u32>(memory.size()), name);
  return 0;
}
