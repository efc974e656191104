// Tasks-file images from outside: parsed as they come, then again with a stamp that checks so the
// walk over the blocks is reached; whatever parses must survive a write and a read unchanged.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "engine/tasks/tasks_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::tasks;
  std::vector<PropertyBlock> blocks;
  parseTasksFile(data, size, blocks);

  if (size < 16) return 0;
  std::vector<u8> image(data, data + size);
  std::memset(image.data(), 0, 16);
  u8 digest[16];
  aGenerateHash128(image.data(), static_cast<u32>(image.size()), digest);
  std::memcpy(image.data(), digest, 16);
  if (parseTasksFile(image.data(), image.size(), blocks) != 0) return 0;

  for (auto& b : blocks) {
    b.set("Fuzz", "1");
    (void)b.value("TaskName");
    b.removePrefix("Test");
  }
  u32 start = 0;
  std::vector<u8> again = buildTasksFile(blocks, [&start] { return start += 977; });
  std::vector<PropertyBlock> reread;
  if (parseTasksFile(again.data(), again.size(), reread) != 0 || !(reread == blocks)) std::abort();
  return 0;
}
