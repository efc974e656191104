/*
 * Moves a cursor over a byte span for reading and appends to a vector for writing. The reader
 * checks the bytes left before each access, and its first failure sticks, so callers can chain
 * reads and test the result once. The writer has no failure state and emits only little-endian,
 * while the reader swaps when told the data is big-endian.
 */
#include "platform/rpc/ndr.h"

#include <cstring>

#include "platform/win/byte_order.h"

namespace plat::rpc {

// n must not be 0. With n = 4, position 26 gives (4 - 2) % 4 = 2 bytes of padding, and position 28
// gives 0.
bool NdrReader::align(size_t n) {
  size_t pad = (n - pos_ % n) % n;
  return skip(pad);
}

bool NdrReader::skip(size_t n) {
  // Comparing with the bytes left avoids pos_ + n, which could wrap for a huge n. pos_ never
  // passes the end, so the subtraction cannot wrap.
  if (!ok_ || n > data_.size() - pos_) return fail();
  pos_ += n;
  return true;
}

bool NdrReader::u8v(u8& v) {
  if (!ok_ || data_.size() - pos_ < 1) return fail();
  v = data_[pos_++];
  return true;
}

bool NdrReader::u16v(u16& v) {
  if (!ok_ || data_.size() - pos_ < 2) return fail();
  v = bigEndian_ ? loadBe16(&data_[pos_]) : loadLe16(&data_[pos_]);
  pos_ += 2;
  return true;
}

bool NdrReader::u32v(u32& v) {
  if (!ok_ || data_.size() - pos_ < 4) return fail();
  v = bigEndian_ ? loadBe32(&data_[pos_]) : loadLe32(&data_[pos_]);
  pos_ += 4;
  return true;
}

bool NdrReader::uuid(Uuid& v) {
  std::span<const u8> b;
  if (!bytes(16, b)) return false;
  for (int i = 0; i < 16; ++i) v.bytes[i] = b[i];
  // Uuid keeps the little-endian wire layout. Only its leading 4-, 2- and 2-byte integers depend
  // on byte order; the last eight bytes stay as they are.
  if (bigEndian_) {
    std::swap(v.bytes[0], v.bytes[3]);
    std::swap(v.bytes[1], v.bytes[2]);
    std::swap(v.bytes[4], v.bytes[5]);
    std::swap(v.bytes[6], v.bytes[7]);
  }
  return true;
}

bool NdrReader::syntax(SyntaxId& v) { return uuid(v.uuid) && u16v(v.major) && u16v(v.minor); }

bool NdrReader::bytes(size_t n, std::span<const u8>& out) {
  if (!ok_ || n > data_.size() - pos_) return fail();
  out = data_.subspan(pos_, n);
  pos_ += n;
  return true;
}

// pos() counts from base_, so data appended after earlier content is aligned to its own start.
void NdrWriter::align(size_t n) { zeros((n - pos() % n) % n); }

void NdrWriter::u16v(u16 v) {
  size_t at = out_.size();
  out_.resize(at + 2);
  storeLe16(&out_[at], v);
}

void NdrWriter::u32v(u32 v) {
  size_t at = out_.size();
  out_.resize(at + 4);
  storeLe32(&out_[at], v);
}

void NdrWriter::uuid(const Uuid& v) { bytes(v.bytes); }

void NdrWriter::syntax(const SyntaxId& v) {
  uuid(v.uuid);
  u16v(v.major);
  u16v(v.minor);
}

void NdrWriter::bytes(std::span<const u8> b) {
  out_.insert(out_.end(), b.begin(), b.end());  // no zero fill before the copy
}

}  // namespace plat::rpc
