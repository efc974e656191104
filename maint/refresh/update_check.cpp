/*
 * Holds the checks on a retrieved update: reading the number from a stamp file, loading the public
 * keys and verifying the signature. Keys pass from configuredUpdateKeys through parsePublicKeys to
 * verifyUpdateSignature, where an empty list fails verification. Comparing the stamp with an
 * earlier one is left to the caller.
 */
#include "maint/refresh/update_check.h"

#include <sodium.h>

#include <cstring>

#include "core/checksums.h"
#include "core/folders.h"
#include "core/le_bytes.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"

namespace qn::refresh {

u32 parseStampFile(std::span<const u8> image, u32& stamp) {
  if (image.size() != kStampFileSize) return plat::kErrInvalidData;
  u8 copy[kStampFileSize];
  std::memcpy(copy, image.data(), kStampFileSize);
  // The hash cannot cover itself, so its 16 bytes are zeroed before hashing; the stamp number
  // fills the last four bytes.
  std::memset(copy, 0, 16);
  u8 digest[16];
  aGenerateHash128(copy, kStampFileSize, digest);
  if (std::memcmp(digest, image.data(), 16) != 0) return plat::kErrInvalidData;
  stamp = le::rd32(image.data() + 16);
  return 0;
}

std::vector<PublicKey> parsePublicKeys(const std::string& text) {
  std::vector<PublicKey> keys;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    size_t lead = item.find_first_not_of(" \t");
    item = lead == std::string::npos ? std::string() : item.substr(lead);
    PublicKey key;
    size_t len = 0;
    if (!item.empty() &&
        sodium_base642bin(key.data(), key.size(), item.data(), item.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) == 0 &&
        len == key.size())
      keys.push_back(key);
    // When no ';' was left, this moves start past the text's size and ends the loop. In "a;;b" the
    // empty middle item is skipped.
    start = end + 1;
  }
  return keys;
}

std::vector<PublicKey> configuredUpdateKeys() {
  std::string text;
  if (plat::regGetString(plat::kHKeyLocalMachine, kProductRegistryKey, "UpdatePublicKeys", text) != 0) return {};
  return parsePublicKeys(text);
}

u32 verifyUpdateSignature(std::span<const u8> stamp, std::span<const u8> update,
                          std::span<const u8> signature, const std::vector<PublicKey>& keys) {
  if (signature.size() != kSignatureSize || keys.empty()) return kErrInvalidImageHash;
  if (sodium_init() < 0) return kErrInvalidImageHash;
  std::vector<u8> message;
  // Drops the terminating zero, leaving 8 bytes. The order context, stamp, update must match what
  // was signed.
  size_t ctx = sizeof kSignatureContext - 1;
  message.reserve(ctx + stamp.size() + update.size());
  message.insert(message.end(), kSignatureContext, kSignatureContext + ctx);
  message.insert(message.end(), stamp.begin(), stamp.end());
  message.insert(message.end(), update.begin(), update.end());
  // One matching key is enough, so old and new keys can be listed together.
  for (const PublicKey& key : keys)
    if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0) return 0;
  return kErrInvalidImageHash;
}

}  // namespace qn::refresh
