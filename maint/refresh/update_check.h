// What makes a retrieved update usable: a well-formed stamp newer than the last one accepted, and
// a detached Ed25519 signature over "QN32UPD1", the stamp file and the update file by a key the
// administrator put in the machine hive (product key, "UpdatePublicKeys": base64 keys separated
// by ';'). Covering the stamp keeps an old signed update from being replayed under a new stamp.
#pragma once
#include <array>
#include <span>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qn::refresh {

inline constexpr u32 kStampFileSize = 20;
inline constexpr u32 kSignatureSize = 64;
inline constexpr u32 kErrInvalidImageHash = 577;  // signature missing or not valid
inline constexpr char kSignatureContext[] = "QN32UPD1";

// A stamp file image: exactly 20 bytes whose validity stamp matches. 0 and the stamp, else 13.
u32 parseStampFile(std::span<const u8> image, u32& stamp);

using PublicKey = std::array<u8, 32>;
// Keys of a "UpdatePublicKeys" text; malformed entries are skipped.
std::vector<PublicKey> parsePublicKeys(const std::string& text);
std::vector<PublicKey> configuredUpdateKeys();

// 0 when signature verifies the stamp and update under one of keys, else 577.
u32 verifyUpdateSignature(std::span<const u8> stamp, std::span<const u8> update,
                          std::span<const u8> signature, const std::vector<PublicKey>& keys);

}  // namespace qn::refresh
