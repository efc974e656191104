// Bounded readers and writers of NDR-encoded data (and of the PDU fields, which follow the same
// rules). Alignment is relative to the start of the buffer handed in. A reader never reads past its
// buffer: a failed read leaves it failed, and every later read fails too.
#pragma once
#include <span>
#include <vector>

#include "platform/rpc/uuid.h"
#include "platform/win/types.h"

namespace plat::rpc {

class NdrReader {
 public:
  explicit NdrReader(std::span<const u8> data, bool bigEndian = false)
      : data_(data), bigEndian_(bigEndian) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  bool bigEndian() const { return bigEndian_; }

  bool align(size_t n);
  bool skip(size_t n);
  bool u8v(u8& v);
  bool u16v(u16& v);
  bool u32v(u32& v);
  bool uuid(Uuid& v);
  bool syntax(SyntaxId& v);
  // A view of the next n bytes.
  bool bytes(size_t n, std::span<const u8>& out);

 private:
  bool fail() { return ok_ = false; }
  std::span<const u8> data_;
  size_t pos_ = 0;
  bool bigEndian_;
  bool ok_ = true;
};

// Writes little-endian NDR; padding bytes are zero.
class NdrWriter {
 public:
  explicit NdrWriter(std::vector<u8>& out) : out_(out), base_(out.size()) {}
  void align(size_t n);
  void u8v(u8 v) { out_.push_back(v); }
  void u16v(u16 v);
  void u32v(u32 v);
  void uuid(const Uuid& v);
  void syntax(const SyntaxId& v);
  void bytes(std::span<const u8> b);
  void zeros(size_t n) { out_.resize(out_.size() + n, 0); }
  size_t pos() const { return out_.size() - base_; }

 private:
  std::vector<u8>& out_;
  size_t base_;
};

}  // namespace plat::rpc
