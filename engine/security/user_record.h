// UserRecord: one account of the security server, 228 bytes, the same in memory, in the users
// file and in message bodies.
#pragma once
#include <array>
#include <string>

#include "engine/comm/msg_fields.h"

namespace qn::security {

inline constexpr u32 kUserRecordSize = 228;

// Account-flag bits.
inline constexpr u32 kAccAdministrator = 0x1;
inline constexpr u32 kAccRemoteLogin = 0x2;
inline constexpr u32 kAccFullRights = 0x10000000;
inline constexpr u32 kAccAdminMask = 0x10000001;  // either bit means "administrator"
inline constexpr u32 kAccGuest = 0x20000000;
inline constexpr u32 kAccUpdatable = 0x80000000;

inline constexpr u32 kRecordVersion = 226;
// Records of earlier versions may carry the built-in accounts' shipped passwords (see load()).
inline constexpr u32 kShippedPasswordsVersion = 225;
inline constexpr u32 kOldRightsVersion = 180;  // versions up to this one get their rights widened

class UserRecord {
 public:
  static constexpr u32 kCreated = 0, kRightsOwner = 4, kRightsGroup = 8, kRightsOthers = 12,
                       kFlags = 16, kUser = 20, kGroup = 52, kDigest = 84, kNameSize = 32,
                       kDigestSize = 16;

  UserRecord() { bytes.fill(0); }
  static UserRecord fromBytes(const u8* p);

  u32 word(u32 off) const { return msg::ld32(bytes.data(), off); }
  void setWord(u32 off, u32 v) { msg::st32(bytes.data(), off, v); }
  u32 flags() const { return word(kFlags); }
  std::string user() const { return msg::fieldText(bytes.data() + kUser, kNameSize); }
  std::string group() const { return msg::fieldText(bytes.data() + kGroup, kNameSize); }
  void setUser(const std::string& s) { msg::setFieldText(bytes.data() + kUser, kNameSize, s); }
  void setGroup(const std::string& s) { msg::setFieldText(bytes.data() + kGroup, kNameSize, s); }
  const u8* digest() const { return bytes.data() + kDigest; }
  u8* digest() { return bytes.data() + kDigest; }
  bool isGroup() const { return bytes[kUser] == 0; }
  // Same user and group names, ASCII case ignored.
  bool sameNames(const std::string& user, const std::string& group) const;

  // Records written by versions up to 180 knew no pause rights: stop rights imply them.
  void convertFromVersion(u32 version);

  std::array<u8, kUserRecordSize> bytes;
};

// Digest stored for a password: MD5 of the text, or of 16 zero bytes for no password.
void passwordDigest(const std::string& password, u8 out[16]);

}  // namespace qn::security
