// The server's merge of a users file handed over by the update program: the input is the update
// file (stamped, so its records are read), put in the update folder and named by a
// MSG_SECURITY_UPDATE request of the update account's session. Only accounts the file flags for
// updates arrive, SpecialUser never changes, and what the merge made survives a save and a load.
// Each input starts from the store's own users file in an empty scratch folder.
#include <cstring>
#include <filesystem>

#include "engine/security/fuzz/users_support.h"
#include "engine/security/security_server.h"
#include "protocol/message_ids.h"

namespace {

using namespace usersfuzz;
namespace fs = std::filesystem;

const UserRecord* special(const std::vector<UserRecord>& records) {
  for (const UserRecord& r : records)
    if (r.sameNames(qn::security::kSpecialUser, "")) return &r;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qnfuzz::makeSeeds([](const fs::path& dir) {
    const std::string folder = (qnfuzz::scratch() / "made").string();
    fs::create_directories(folder);
    fs::copy_file(writeUsersFile(folder, true), dir / "updatable");
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(writeUsersFile(folder, false), dir / "not_updatable");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn;
  qnfuzz::clearScratch();
  const fs::path update = qnfuzz::scratch() / "update";
  fs::create_directories(update);
  fs::create_directories(usersFolder());
  writeUsersFile(usersFolder(), false);
  const std::string handed = (update / "orx32s.dat").string();
  writeStamped(handed, data, size);
  const std::vector<UserRecord> incoming =
      CDefinitions::parseImage(std::vector<u8>(data, data + size));

  security::SecurityConfig cfg;
  cfg.store = storeConfig();
  cfg.updateFolder = update.string();
  security::SecurityServer server(
      cfg,
      [](u32, u8* id) {
        std::memset(id, 0, 192);
        std::strcpy(reinterpret_cast<char*>(id), qn::security::kSpecialUser);
        return true;
      },
      [] { return false; });
  if (server.start() != 0) std::abort();
  const std::vector<UserRecord> before = records(*server.store());
  msg::Record rec{};
  u8* body = msg::body(rec.data());
  msg::st32(body, msg::kId, MSG_SECURITY_UPDATE);
  std::memcpy(body + kUpdatePath, handed.data(), handed.size());
  const u32 rc = server.handle(rec.data());
  const std::vector<UserRecord> after = records(*server.store());
  if (rc == 0) {
    size_t flagged = 0;
    for (const UserRecord& r : incoming)
      if (r.flags() & security::kAccUpdatable) ++flagged;
    if (after.size() > before.size() + flagged) std::abort();
  }
  const UserRecord* was = special(before);
  const UserRecord* now = special(after);
  if (!was || !now || was->bytes != now->bytes) std::abort();
  server.stop();
  CDefinitions reread(storeConfig());
  reread.load();
  if (!same(after, records(reread))) std::abort();
  return 0;
}
