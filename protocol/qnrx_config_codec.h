// Building the `QnrxStandardConfig` block from the keys of a resident task section, and its hex
// form in the "QNRX_STANDARD_CONFIG_%u" properties. The generator writes with these; the resident
// side reads back with them.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "protocol/qnrx_config.h"

namespace qnrx {

using StandardConfigBlock = std::array<u8, kStandardConfigSize>;

// Reads the keys of one task section: an integer key, or a text key of at most room - 1 characters.
class ConfigKeys {
 public:
  virtual ~ConfigKeys() = default;
  virtual int number(const char* key, int def) const = 0;
  virtual std::string text(const char* key, const char* def, u32 room) const = 0;
};

// Fills a zeroed block field by field; absent keys give the defaults. Lists are cut to their field
// (the last byte stays NUL) and each "," becomes a NUL.
StandardConfigBlock buildStandardConfig(const ConfigKeys& keys);

// Upper-case hex of the block in pieces of kConfigPieceChars characters, property 0 first.
std::vector<std::string> encodeStandardConfig(const StandardConfigBlock& block);

// The block back from its pieces; nothing when they do not give exactly the block's bytes in hex
// (either case).
std::optional<StandardConfigBlock> decodeStandardConfig(const std::vector<std::string>& pieces);

}  // namespace qnrx
