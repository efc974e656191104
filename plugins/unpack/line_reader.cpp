#include "plugins/unpack/line_reader.h"

#include <algorithm>

namespace unpack {
namespace {
constexpr size_t kChunk = 65536;
}

LineReader::LineReader(const ByteSource& source, u64 start, size_t maxLen)
    : src_(source), pos_(start), maxLen_(maxLen ? maxLen : 1) {}

bool LineReader::next(Line& line) {
  const u64 end = src_.size();
  if (pos_ >= end) return false;
  const u64 want = std::min<u64>(maxLen_, end - pos_);
  const char* p = nullptr;
  size_t avail = 0;
  // Bytes the source holds already are looked at where they are, not copied.
  if (const std::string_view held = src_.heldFrom(pos_); held.size() >= want) {
    p = held.data();
    avail = static_cast<size_t>(want);
  } else {
    if (pos_ < bufStart_ || pos_ + want > bufStart_ + bufSize_) {
      const size_t chunk = std::max(kChunk, maxLen_);
      if (bufCapacity_ < chunk) {
        buf_ = std::make_unique_for_overwrite<char[]>(chunk);
        bufCapacity_ = chunk;
      }
      bufStart_ = pos_;
      bufSize_ = src_.readAt(pos_, buf_.get(), chunk);
      if (bufSize_ == 0) return false;
    }
    const size_t at = static_cast<size_t>(pos_ - bufStart_);
    avail = std::min<size_t>(static_cast<size_t>(want), bufSize_ - at);
    if (avail == 0) return false;
    p = buf_.get() + at;
  }
  size_t len = avail;
  size_t brk = 0;
  for (size_t i = 0; i < avail; ++i) {
    if (p[i] == '\r' || p[i] == '\n') {
      brk = (p[i] == '\r' && i + 1 < avail && p[i + 1] == '\n') ? 2 : 1;
      len = i + brk;
      break;
    }
  }
  line.offset = pos_;
  line.text = std::string_view(p, len);
  line.breakLen = brk;
  pos_ += len;
  return true;
}

}  // namespace unpack
