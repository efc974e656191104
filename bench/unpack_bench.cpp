// Scans containers as a scan job does: each file is scanned itself and, when the unpacking
// module recognises it, each member is extracted to a temporary file and scanned too.
//   QnUnpackBench <definitions> <path>...
// A path is a file or a folder (its regular files, recursively). Prints one line of key=value
// pairs: files, members, seconds, files/s and the files in which something was found.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/scan_driver.h"
#include "core/files.h"
#include "core/temp_files.h"
#include "engine/engines/signature_engine.h"
#include "engine/scan/scan_object.h"
#include "engine/scan/unpack_table.h"
#include "platform/win/module.h"
#include "platform/win/module_path.h"
#include "protocol/result_codes.h"

namespace {

struct Listed {
  std::string container;
  std::vector<std::pair<std::string, u32>> members;  // record name, pack id
};

u32 onMember(void* user1, void*, const char*, const plat::FindData* record, u32, u32, u32 packId,
             u32, u32, u32) {
  static_cast<Listed*>(user1)->members.emplace_back(record->fileName, packId);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <definitions> <path>...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path().string());
    } else {
      files.push_back(p.string());
    }
  }

  // The module lies in the build's program folder, beside this program's bench folder.
  const auto here = std::filesystem::path(plat::modulePath(nullptr)).parent_path();
  plat::Module module((here / ".." / "bin" / "QnUnpack.so").string());
  UnpackApi api;
  if (!module.loaded() || !bindUnpackApi(module, api) || api.qnunpackInitialize(nullptr) == 0) {
    std::fprintf(stderr, "QnUnpack.so not usable: %s\n", module.error().c_str());
    return 1;
  }
  api.qnunpackTaskInit(1, 0x3F000);

  EngineTable table;
  u32 initResult = 0;
  EngineSetup setup = signatureEngineSetup(argv[1]);
  setup.initLog = [&](const char*, u32 rc) { initResult = rc; };
  table.EnginesStart(setup);
  if (initResult != 0 || !table.hasEngine(kEngineStandard)) {
    std::fprintf(stderr, "definitions not loaded: %u\n", initResult);
    return 1;
  }
  u32 session = 0;
  table.EngineSessionOpen(&session, 1u << kEngineStandard);

  u64 members = 0, found = 0, errors = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (const std::string& f : files) {
    bool hit = false;
    u32 mask = 0x3F000, slot = 0, packId = 0;
    if (api.qnunpackIsPacked(f.c_str(), &mask, &slot, &packId)) {
      Listed l{f, {}};
      api.qnunpackFindNames(f.c_str(), 1, onMember, &l, nullptr, 0, 0, slot);
      for (const auto& [name, pack] : l.members) {
        ++members;
        ScanObject object;
        ScanObjectInit(&object);
        ScanObjectSetName(&object, (f + "\\" + name).c_str());
        object.packId = pack;
        object.memberOffset = static_cast<i32>(f.size());
        char temp[4096];
        if (aCreateTempName(temp, "qnb") != 0 || api.qnunpackUnpackFile(&object, temp, 0) != 0) {
          ++errors;
          continue;
        }
        ScanResultBlock r;
        if (scandriver::scanFile(table, session, temp, kScanWholeObject, &r) == RC_VIRUS_FOUND)
          hit = true;
        aDeleteFile(temp, true, false);
      }
    }
    ScanResultBlock r;
    if (scandriver::scanFile(table, session, f, kScanWholeObject, &r) == RC_VIRUS_FOUND) hit = true;
    if (hit) ++found;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  table.EngineSessionClose(session);
  table.EnginesStop();
  api.qnunpackTaskClose(1, 0x3F000);
  api.qnunpackClose();
  std::printf("files=%zu members=%llu seconds=%.3f files_per_s=%.1f found=%llu errors=%llu\n",
              files.size(), static_cast<unsigned long long>(members), secs,
              secs > 0 ? files.size() / secs : 0.0, static_cast<unsigned long long>(found),
              static_cast<unsigned long long>(errors));
  return 0;
}
