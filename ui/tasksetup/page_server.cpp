/*
 * Answers the task pages' questions about a server by calling QnSyncLink, unless setPageServer has
 * put another PageServer in its place.
 */
#include "ui/tasksetup/page_server.h"

#include <cstdlib>
#include <cstring>

#include "client/sync/qnsynclink.h"
#include "platform/win/find_data.h"
#include "protocol/message_ids.h"

namespace tasksetup {

namespace {

class SyncLinkServer : public PageServer {
 public:
  u32 packs(u32 session) override {
    u8 data[kStatisticsDataSize] = {};
    if (sclRetrieveWorkData(session, data) != 0) return 0;
    // Bytes 4 to 7 are joined low byte first, so 00 02 00 00 gives 0x200.
    return static_cast<u32>(data[4]) | (static_cast<u32>(data[5]) << 8) |
           (static_cast<u32>(data[6]) << 16) | (static_cast<u32>(data[7]) << 24);
  }
  bool memoryTestAvailable(u32 session) override {
    char text[21] = {};
    // The limit of 20 leaves the last of the 21 bytes free for the terminator set below.
    if (sclGetProfileString(session, "Server", "MemoryTestAvailable", text, 20, "",
                            "Quarn32.ini") != 0)
      return false;
    text[20] = 0;
    return std::atoi(text) != 0;
  }
  bool fileAttributes(u32 session, const std::string& path, u32* attributes) override {
    plat::FindData data;
    std::memset(&data, 0, sizeof data);
    // On failure *attributes stays untouched.
    if (sclFileInfo(session, path.c_str(), &data) != 0) return false;
    *attributes = data.attributes;
    return true;
  }
};

PageServer* g_server = nullptr;

}  // namespace

PageServer& pageServer() {
  static SyncLinkServer own;
  return g_server ? *g_server : own;
}

// The pointer is not owned and must stay valid while set; null restores the built-in server.
void setPageServer(PageServer* server) { g_server = server; }

}  // namespace tasksetup
