// What the task pages ask the task's server besides its properties: the packs its unpacking
// module enabled, whether it may scan memory, and the kind of a path. Tests put their own here.
// UI thread only.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace tasksetup {

class PageServer {
 public:
  virtual ~PageServer() = default;
  // The second word of the server's work data; 0 when the server does not answer.
  virtual u32 packs(u32 session) = 0;
  // [Server] MemoryTestAvailable of the server's ini is a number other than 0.
  virtual bool memoryTestAvailable(u32 session) = 0;
  // The file attributes of a path on the server; false when it cannot say.
  virtual bool fileAttributes(u32 session, const std::string& path, u32* attributes) = 0;
};

// The server calls of QnSyncLink, unless a test put its own.
PageServer& pageServer();
void setPageServer(PageServer* server);

// Makes the task pages of this module known to the page factory.
void registerScanPages();

}  // namespace tasksetup
