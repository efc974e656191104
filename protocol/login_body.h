// The first 404 bytes of the body of MSG_LOGIN and MSG_LOGIN_EX.
#pragma once
#include <cstring>
#include <string_view>

#include "platform/win/types.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/peer_address.h"

inline constexpr u32 kLoginUsedLength = 404;
inline constexpr u32 kLoginNameSize = 32;
inline constexpr u32 kLoginUserName = 32;
inline constexpr u32 kLoginGroupName = 64;
inline constexpr u32 kLoginNetDomain = 96;
inline constexpr u32 kLoginNetUser = 128;
inline constexpr u32 kLoginPeerAddress = 208;
inline constexpr u32 kLoginPasswordDigest = 224;
inline constexpr u32 kLoginDigestSize = 16;

// A view over a MessageBody that reads and writes the login fields. The body is owned by the
// caller.
class LoginBody {
 public:
  explicit LoginBody(MessageBody& body) : b_(body) {}

  // Zeroes the body and sets the fixed words of a login (id 1, or 6 with the caller's value).
  void init(bool loginEx, u32 callerValue, u32 localHandle, u32 tag) {
    b_ = MessageBody::request(loginEx ? MSG_LOGIN_EX : MSG_LOGIN, kLoginUsedLength, tag);
    b_.setParam(loginEx ? callerValue : 0);
    b_.setHandle(localHandle);
  }

  std::string_view userName() const { return b_.text(kLoginUserName, kLoginNameSize); }
  std::string_view groupName() const { return b_.text(kLoginGroupName, kLoginNameSize); }
  std::string_view netDomain() const { return b_.text(kLoginNetDomain, kLoginNameSize); }
  std::string_view netUser() const { return b_.text(kLoginNetUser, kLoginNameSize); }
  // Each setter cuts the name to 31 characters and answers false when it had to.
  bool setUserName(std::string_view s) { return b_.setText(kLoginUserName, kLoginNameSize, s); }
  bool setGroupName(std::string_view s) { return b_.setText(kLoginGroupName, kLoginNameSize, s); }
  bool setNetDomain(std::string_view s) { return b_.setText(kLoginNetDomain, kLoginNameSize, s); }
  bool setNetUser(std::string_view s) { return b_.setText(kLoginNetUser, kLoginNameSize, s); }

  PeerAddress peerAddress() const {
    PeerAddress a;
    std::memcpy(a.bytes, b_.bytes + kLoginPeerAddress, kPeerAddressSize);
    return a;
  }
  void setPeerAddress(const PeerAddress& a) {
    std::memcpy(b_.bytes + kLoginPeerAddress, a.bytes, kPeerAddressSize);
  }
  const u8* passwordDigest() const { return b_.bytes + kLoginPasswordDigest; }
  void setPasswordDigest(const u8 digest[kLoginDigestSize]) {
    std::memcpy(b_.bytes + kLoginPasswordDigest, digest, kLoginDigestSize);
  }

 private:
  MessageBody& b_;
};
