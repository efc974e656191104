// A tasks file handed over by the update program, read from its file as the server checks it
// (stamped, so its blocks are walked); what reads must survive being written as the tasks file
// and read back unchanged, and a damaged file must read as no tasks at all. The files live in the
// process's scratch folder, emptied for every input.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "engine/tasks/tasks_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qnfuzz::makeSeeds([](const std::filesystem::path& dir) {
    using qn::tasks::PropertyBlock;
    PropertyBlock scan, resident;
    scan.set("TaskName", "Nightly scan");
    scan.set("FlagsType", "00000001");
    scan.set("Areas", "/home;/srv");
    resident.set("TaskName", "Resident");
    resident.set("Uses_Qnrx", "1");
    resident.set("RunStop", "/bin/true\t/bin/false");
    int n = 0;
    for (const auto& blocks :
         std::vector<std::vector<PropertyBlock>>{{}, {scan}, {scan, resident}}) {
      const std::vector<u8> image = qn::tasks::buildTasksFile(blocks);
      qnfuzz::writeFile(dir / ("tasks" + std::to_string(++n)), image.data(), image.size());
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::tasks;
  qnfuzz::clearScratch();
  const std::string handed = (qnfuzz::scratch() / kTasksFileName).string();
  std::vector<u8> image(data, data + size);
  if (image.size() < 16) image.resize(16);
  qnfuzz::writeFile(handed, image.data(), image.size());
  if (aWriteDataFileValidity(handed.c_str()) != 0) std::abort();
  std::vector<PropertyBlock> blocks;
  const u32 rc = readTasksFile(handed, blocks);
  if (rc != 0) {
    if (rc != kTasksFileDamaged || !blocks.empty()) std::abort();
    return 0;
  }
  const std::string written = (qnfuzz::scratch() / "written.dat").string();
  if (writeTasksFile(written, blocks) != 0) std::abort();
  std::vector<PropertyBlock> reread;
  if (readTasksFile(written, reread) != 0 || !(reread == blocks)) std::abort();
  return 0;
}
