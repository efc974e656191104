// The communication server's view of the process: the shared configuration record, the handle
// counter and the main thread's queue.
#pragma once
#include <functional>

#include "engine/comm/comm_host.h"

namespace qn::engine {

class CfgHost : public comm::CommHost {
 public:
  // definitionsTime: time of the loaded virus definitions.
  explicit CfgHost(std::function<u32()> definitionsTime)
      : definitionsTime_(std::move(definitionsTime)) {}

  u32 newHandle() override;
  u16 computerCrc16() override;
  u32 computerId() override;
  u32 flags() override;
  void changeFlags(u32 set, u32 clear) override;
  void addClientCount(int delta) override;
  void resetClientCount() override;
  u32 residentContext() override;
  void setLocalSession(u32 handle) override;
  u32 addrLocal() override;
  u32 hostAddress(char* name, u32 nameSize, u32& ipv4) override;
  void setHostAddress(const char* name, u32 ipv4) override;
  u32 definitionsTime() override;
  void osVersion(u8* out148) override;
  void postQuit() override;

 private:
  std::function<u32()> definitionsTime_;
};

}  // namespace qn::engine
