// MD5 (RFC 1321), incremental. Used by the digest export, the validity stamps and password digests.
#pragma once
#include <cstddef>

#include "platform/win/types.h"

namespace qn {

class Md5 {
 public:
  Md5();
  void update(const void* data, size_t length);
  void final(u8 digest[16]);

 private:
  void blocks(const u8* p, size_t count);
  u32 state_[4];
  u64 length_ = 0;
  u8 buffer_[64];
  size_t buffered_ = 0;
};

void md5(const void* data, size_t length, u8 digest[16]);

}  // namespace qn
