// DCE UUIDs and presentation syntax identifiers as they travel in little-endian PDUs.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace plat::rpc {

// 16 bytes in little-endian wire order: time_low, time_mid and time_hi_and_version byte-swapped
// relative to the text form, the last 8 bytes as written.
struct Uuid {
  std::array<u8, 16> bytes{};

  // Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; false on anything else.
  static bool parse(std::string_view text, Uuid& out);
  // Like parse, for constants known to be well formed.
  static Uuid of(std::string_view text);
  std::string str() const;
  bool isNil() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

struct SyntaxId {
  Uuid uuid;
  u16 major = 0;
  u16 minor = 0;
  friend bool operator==(const SyntaxId&, const SyntaxId&) = default;
};

// NDR transfer syntax 8a885d04-1ceb-11c9-9fe8-08002b104860 v2.0.
const SyntaxId& ndrSyntax();
// NDR64 71710533-beba-4937-8319-b5dbef9ccc36 v1.0 (refused).
const SyntaxId& ndr64Syntax();
// Endpoint mapper interface e1af8308-5d1f-11c9-91a4-08002b14a0fa v3.0.
const SyntaxId& epmInterface();
// True for a bind-time feature negotiation syntax 6cb71c2c-9812-4540-XXXX-000000000000; the
// requested feature bits are stored in bits.
bool isFeatureNegotiation(const SyntaxId& s, u16& bits);

}  // namespace plat::rpc
