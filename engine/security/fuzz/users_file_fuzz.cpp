// Users-file images and class-5 request bodies from outside.
#include <cstring>

#include "engine/security/security_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn;
  std::vector<u8> image(data, data + size);
  auto records = security::CDefinitions::parseImage(image);
  for (auto& r : records) (void)r.user();

  static std::unique_ptr<security::SecurityServer> server = [] {
    security::SecurityConfig cfg;
    cfg.store.folder = "/nonexistent-qn-fuzz";
    cfg.updateFolder = "/nonexistent-qn-fuzz";
    auto s = std::make_unique<security::SecurityServer>(
        cfg,
        [](u32, u8* id) {
          std::memset(id, 0, 192);
          id[172] = 1;  // administrator
          return true;
        },
        [] { return false; });
    s->start();
    return s;
  }();
  msg::Record rec{};
  if (size) std::memcpy(rec.data(), data, size < rec.size() ? size : rec.size());
  u32 id = msg::bodyWord(rec.data(), msg::kId);
  // Keep the store small and the saves away: only the in-memory operations.
  if (id != MSG_SECURITY_SAVE && id != MSG_SECURITY_UPDATE) {
    if (server->store()->count() > 64) server->store()->remove(4);
    server->handle(rec.data());
  }
  return 0;
}
