// Fixed values of the suite's own that every component and tool must share: the scrambler pad,
// the CRC-32 initial value and the definitions decode key. Data written with one build of the
// suite is read by another only while these stay unchanged.
#pragma once
#include <array>

#include "platform/win/types.h"

namespace qn {

inline constexpr u32 kScramblerPadSize = 5120;
// Keys are taken modulo 5119, so a key lies in 0..5118.
inline constexpr u32 kScramblerKeyModulus = 5119;
inline constexpr u32 kCrc32Initial = 0x2D51A3E7u;
// Zero-terminated key text of the definitions byte decoder.
inline constexpr char kQdfDecodeKey[] = "Quarn32-QDF-2.21/r7";

namespace detail {
constexpr std::array<u8, kScramblerPadSize> makeScramblerPad() {
  std::array<u8, kScramblerPadSize> pad{};
  u64 state = 0x51A7C0DE2026ULL;  // splitmix64 from a fixed seed
  for (u32 i = 0; i < kScramblerPadSize; i += 8) {
    state += 0x9E3779B97F4A7C15ULL;
    u64 z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (u32 k = 0; k < 8; ++k) pad[i + k] = static_cast<u8>(z >> (8 * k));
  }
  return pad;
}
}  // namespace detail

inline constexpr std::array<u8, kScramblerPadSize> kScramblerPad = detail::makeScramblerPad();

}  // namespace qn
