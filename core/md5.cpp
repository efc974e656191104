/*
 * Computes MD5 over data that arrives in pieces. update counts the bytes, tops up a partly filled
 * 64-byte buffer, passes whole blocks straight from the caller's memory to blocks and keeps the
 * remainder, so fewer than 64 bytes stay buffered between calls. final sends its padding through
 * that same path and then writes out the state. Since padding alters the state, an object serves
 * one message: its updates first, then a single final.
 */
#include "core/md5.h"

#include <cstring>

#include "platform/win/byte_order.h"

namespace qn {
namespace {

// c must lie in 1 to 31, as a shift by 32 is undefined; rotl(0x80000001, 4) gives 0x00000018.
inline u32 rotl(u32 x, int c) { return (x << c) | (x >> (32 - c)); }

// A step changes only its first word, and the next step passes the four words rotated by one
// place, so each word is updated every fourth step. This expands to two statements, so an unbraced
// if would guard just the first.
#define QN_MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);              \
  a = rotl(a, s) + b

// Where a bit of x is set this picks y's bit, otherwise z's; QN_G works alike, with z choosing
// between x and y.
#define QN_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define QN_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define QN_H(x, y, z) ((x) ^ (y) ^ (z))
#define QN_I(x, y, z) ((y) ^ ((x) | ~(z)))

}  // namespace

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void Md5::blocks(const u8* p, size_t count) {
  u32 a0 = state_[0], b0 = state_[1], c0 = state_[2], d0 = state_[3];
  for (; count > 0; --count, p += 64) {
    u32 x[16];
    for (int i = 0; i < 16; ++i) x[i] = plat::loadLe32(p + 4 * i);
    u32 a = a0, b = b0, c = c0, d = d0;
    QN_MD5_STEP(QN_F, a, b, c, d, x[0], 0xd76aa478, 7);
    QN_MD5_STEP(QN_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    QN_MD5_STEP(QN_F, c, d, a, b, x[2], 0x242070db, 17);
    QN_MD5_STEP(QN_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    QN_MD5_STEP(QN_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    QN_MD5_STEP(QN_F, d, a, b, c, x[5], 0x4787c62a, 12);
    QN_MD5_STEP(QN_F, c, d, a, b, x[6], 0xa8304613, 17);
    QN_MD5_STEP(QN_F, b, c, d, a, x[7], 0xfd469501, 22);
    QN_MD5_STEP(QN_F, a, b, c, d, x[8], 0x698098d8, 7);
    QN_MD5_STEP(QN_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    QN_MD5_STEP(QN_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    QN_MD5_STEP(QN_F, b, c, d, a, x[11], 0x895cd7be, 22);
    QN_MD5_STEP(QN_F, a, b, c, d, x[12], 0x6b901122, 7);
    QN_MD5_STEP(QN_F, d, a, b, c, x[13], 0xfd987193, 12);
    QN_MD5_STEP(QN_F, c, d, a, b, x[14], 0xa679438e, 17);
    QN_MD5_STEP(QN_F, b, c, d, a, x[15], 0x49b40821, 22);
    // The second round takes the message words five apart modulo 16 (1, 6, 11, 0); the third goes
    // by three from 5, the fourth by seven from 0.
    QN_MD5_STEP(QN_G, a, b, c, d, x[1], 0xf61e2562, 5);
    QN_MD5_STEP(QN_G, d, a, b, c, x[6], 0xc040b340, 9);
    QN_MD5_STEP(QN_G, c, d, a, b, x[11], 0x265e5a51, 14);
    QN_MD5_STEP(QN_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    QN_MD5_STEP(QN_G, a, b, c, d, x[5], 0xd62f105d, 5);
    QN_MD5_STEP(QN_G, d, a, b, c, x[10], 0x02441453, 9);
    QN_MD5_STEP(QN_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    QN_MD5_STEP(QN_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    QN_MD5_STEP(QN_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    QN_MD5_STEP(QN_G, d, a, b, c, x[14], 0xc33707d6, 9);
    QN_MD5_STEP(QN_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    QN_MD5_STEP(QN_G, b, c, d, a, x[8], 0x455a14ed, 20);
    QN_MD5_STEP(QN_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    QN_MD5_STEP(QN_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    QN_MD5_STEP(QN_G, c, d, a, b, x[7], 0x676f02d9, 14);
    QN_MD5_STEP(QN_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);
    QN_MD5_STEP(QN_H, a, b, c, d, x[5], 0xfffa3942, 4);
    QN_MD5_STEP(QN_H, d, a, b, c, x[8], 0x8771f681, 11);
    QN_MD5_STEP(QN_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    QN_MD5_STEP(QN_H, b, c, d, a, x[14], 0xfde5380c, 23);
    QN_MD5_STEP(QN_H, a, b, c, d, x[1], 0xa4beea44, 4);
    QN_MD5_STEP(QN_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    QN_MD5_STEP(QN_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    QN_MD5_STEP(QN_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    QN_MD5_STEP(QN_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    QN_MD5_STEP(QN_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    QN_MD5_STEP(QN_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    QN_MD5_STEP(QN_H, b, c, d, a, x[6], 0x04881d05, 23);
    QN_MD5_STEP(QN_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    QN_MD5_STEP(QN_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    QN_MD5_STEP(QN_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    QN_MD5_STEP(QN_H, b, c, d, a, x[2], 0xc4ac5665, 23);
    QN_MD5_STEP(QN_I, a, b, c, d, x[0], 0xf4292244, 6);
    QN_MD5_STEP(QN_I, d, a, b, c, x[7], 0x432aff97, 10);
    QN_MD5_STEP(QN_I, c, d, a, b, x[14], 0xab9423a7, 15);
    QN_MD5_STEP(QN_I, b, c, d, a, x[5], 0xfc93a039, 21);
    QN_MD5_STEP(QN_I, a, b, c, d, x[12], 0x655b59c3, 6);
    QN_MD5_STEP(QN_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    QN_MD5_STEP(QN_I, c, d, a, b, x[10], 0xffeff47d, 15);
    QN_MD5_STEP(QN_I, b, c, d, a, x[1], 0x85845dd1, 21);
    QN_MD5_STEP(QN_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    QN_MD5_STEP(QN_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    QN_MD5_STEP(QN_I, c, d, a, b, x[6], 0xa3014314, 15);
    QN_MD5_STEP(QN_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    QN_MD5_STEP(QN_I, a, b, c, d, x[4], 0xf7537e82, 6);
    QN_MD5_STEP(QN_I, d, a, b, c, x[11], 0xbd3af235, 10);
    QN_MD5_STEP(QN_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    QN_MD5_STEP(QN_I, b, c, d, a, x[9], 0xeb86d391, 21);
    // Adding the values from before the block chains it to all earlier ones.
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  state_[0] = a0;
  state_[1] = b0;
  state_[2] = c0;
  state_[3] = d0;
}

void Md5::update(const void* data, size_t length) {
  auto p = static_cast<const u8*>(data);
  length_ += length;
  if (buffered_ > 0) {
    size_t take = 64 - buffered_ < length ? 64 - buffered_ : length;
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    length -= take;
    // The block is still short, and going on would overwrite buffered_ with the leftover length.
    // With 10 bytes buffered and 100 arriving, 54 complete the block and 46 end up buffered.
    if (buffered_ < 64) return;
    blocks(buffer_, 1);
    buffered_ = 0;
  }
  blocks(p, length / 64);
  p += length & ~size_t{63};
  length &= 63;
  if (length) std::memcpy(buffer_, p, length);
  buffered_ = length;
}

void Md5::final(u8 digest[16]) {
  // Taken before padding, because update adds the padding to length_ too.
  u64 bits = length_ * 8;
  static const u8 kPad[64] = {0x80};
  // Padding must end 8 bytes short of a block and hold at least the 0x80 byte: 55 buffered bytes
  // need 1, but 56 need 64, running into a further block. kPad's 64 bytes are thus enough.
  size_t padLen = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
  update(kPad, padLen);
  u8 len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<u8>(bits >> (8 * i));
  // These 8 bytes fill the block exactly, so update processes it and state_ is complete for the
  // loop below.
  update(len, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<u8>(state_[i] >> (8 * k));
}

void md5(const void* data, size_t length, u8 digest[16]) {
  Md5 m;
  // data may be null when length is 0; final then pads an empty message.
  if (length) m.update(data, length);
  m.final(digest);
}

}  // namespace qn
