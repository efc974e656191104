// The interception layer's copy of the resident configuration. Each accepted block becomes an
// immutable WatchConfig with its lists split and upper-cased; readers take a reference to the
// current one and keep it for their whole operation, so a new block never changes a check halfway.
#pragma once
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "protocol/qnrx_config.h"

namespace qnwatch {

struct WatchConfig {
  std::vector<u8> raw;  // the block as received (kStandardConfigSize bytes; zeros before any)
  bool scanBootSector = false;
  bool scanOleDocuments = false;
  bool scanPrograms = false;
  u32 executableKinds = 0;
  bool scanCreatedChanged = false;
  bool scanAll = false;
  bool blockOpenForWrite = false, blockRename = false, blockDelete = false, blockFormat = false;
  bool silentMode = false;
  std::vector<std::string> scannedExtensions, blockedExtensions, exceptions;
};

// The configuration read from a block of exactly kStandardConfigSize bytes; null otherwise. List
// items end at the first empty item or at their field's end, whichever comes first.
std::shared_ptr<const WatchConfig> parseWatchConfig(std::span<const u8> block);

// The all-zero configuration of a layer that has received none: nothing is checked.
std::shared_ptr<const WatchConfig> emptyWatchConfig();

class ConfigStore {
 public:
  ConfigStore() : current_(emptyWatchConfig()) {}
  std::shared_ptr<const WatchConfig> get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return current_;
  }
  void publish(std::shared_ptr<const WatchConfig> c) {
    std::lock_guard<std::mutex> lock(mu_);
    current_ = std::move(c);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const WatchConfig> current_;
};

}  // namespace qnwatch
