/*
 * Turns raw bytes into UserRecord objects, compares their names, widens old rights and hashes
 * passwords. convertFromVersion() works in place on a record that fromBytes() has already copied.
 */
#include "engine/security/user_record.h"

#include <cstring>

#include "core/checksums.h"
#include "platform/win/text.h"

namespace qn::security {

UserRecord UserRecord::fromBytes(const u8* p) {
  UserRecord r;
  std::memcpy(r.bytes.data(), p, kUserRecordSize);
  // Names are fixed fields; a record from outside may lack their terminator.
  r.bytes[kUser + kNameSize - 1] = 0;
  r.bytes[kGroup + kNameSize - 1] = 0;
  return r;
}

bool UserRecord::sameNames(const std::string& u, const std::string& g) const {
  return plat::asciiIEquals(user(), u) && plat::asciiIEquals(group(), g);
}

void UserRecord::convertFromVersion(u32 version) {
  if (version > kOldRightsVersion) return;
  for (u32 off : {kRightsOwner, kRightsGroup, kRightsOthers}) {
    u32 w = word(off);
    // Bits are added and none cleared, so running it twice changes nothing more: 0x3F1D becomes
    // 0xFF1D, and 0x1B08 becomes 0x5B08.
    if (w & 0x1000) w |= 0x4000;
    if (w & 0x2000) w |= 0x8000;
    setWord(off, w);
  }
}

void passwordDigest(const std::string& password, u8 out[16]) {
  if (password.empty()) {
    const u8 zeros[16] = {};
    aGenerateHash128(zeros, sizeof zeros, out);
  } else {
    aGenerateHash128(password.data(), static_cast<u32>(password.size()), out);
  }
}

}  // namespace qn::security
