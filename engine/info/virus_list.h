// The server's side of the shared virus list "q32VirLs.mem" (layout in protocol/virus_list.h):
// made once at start from the definitions header and the engines' lists, readable by the suite's
// group and written by nobody but the server, zeroed when the server stops.
#pragma once
#include <memory>

#include "engine/engines/engine_table.h"
#include "platform/win/named_object.h"
#include "protocol/virus_list.h"

namespace qn::info {

class VirusListPublisher {
 public:
  VirusListPublisher() = default;
  ~VirusListPublisher() { clear(); }
  VirusListPublisher(const VirusListPublisher&) = delete;
  VirusListPublisher& operator=(const VirusListPublisher&) = delete;

  // header: the 254 bytes of the definitions header. Its record count is set to the number of
  // records the engines listed, so readers never count past them. 0, 8, or the mapping's error.
  u32 publish(const u8* header, EngineTable& engines);
  // Zeroes header and records and lets the list go; readers that still map it see zeros.
  void clear();
  u32 count() const { return count_; }

 private:
  std::unique_ptr<plat::SharedMapping> mapping_;
  u32 count_ = 0;
};

}  // namespace qn::info
