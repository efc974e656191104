// Users files from outside, stamped so their records are read: loaded, saved and loaded again by a
// new store, which must read the same accounts; then the input as a class-5 request to a security
// server started on that file by an administrator's session. Each input starts from an empty
// scratch folder with a new store and server, so a finding replays alone.
#include <cstring>
#include <filesystem>

#include "engine/security/fuzz/users_support.h"
#include "engine/security/security_server.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qnfuzz::makeSeeds([](const std::filesystem::path& dir) {
    for (bool updatable : {false, true}) {
      const std::string folder = (qnfuzz::scratch() / (updatable ? "u" : "p")).string();
      std::filesystem::create_directories(folder);
      std::filesystem::copy_file(usersfuzz::writeUsersFile(folder, updatable),
                                 dir / (updatable ? "updatable" : "plain"));
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn;
  using namespace usersfuzz;
  qnfuzz::clearScratch();
  std::filesystem::create_directories(usersFolder());
  const security::StoreConfig cfg = storeConfig();
  {
    CDefinitions first(cfg);
    writeStamped(first.filePath(), data, size);
    first.load();
    const auto loaded = records(first);
    if (first.save() != 0) std::abort();
    CDefinitions again(cfg);
    again.load();
    if (!same(loaded, records(again))) std::abort();
  }

  security::SecurityConfig scfg;
  scfg.store = cfg;
  scfg.updateFolder = (qnfuzz::scratch() / "update").string();
  security::SecurityServer server(
      scfg,
      [](u32, u8* id) {
        std::memset(id, 0, 192);
        id[172] = 1;  // administrator
        return true;
      },
      [] { return false; });
  if (server.start() != 0) return 0;
  msg::Record rec{};
  if (size) std::memcpy(rec.data(), data, size < rec.size() ? size : rec.size());
  server.handle(rec.data());
  server.stop();
  return 0;
}
