/*
 * Cuts a byte source into consecutive lines, viewing the source's own memory where it can and
 * otherwise a private buffer. Each call examines a window of at most maxLen_ bytes, finds the
 * first break in it and moves the position just past that line. Buffered bytes are checked against
 * the position on each call, so a seek needs no reset.
 */
#include "plugins/unpack/line_reader.h"

#include <algorithm>
#include <cstring>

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
    // Refills from pos_ unless the whole window is buffered; want is already clipped to the
    // source's end, so a buffered tail is not read again.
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
  // The first LF, then a CR before it: two passes of memchr beat one test of every byte.
  const auto* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
  const size_t beforeLf = lf ? static_cast<size_t>(lf - p) : avail;
  // For "ab\r\ncd" beforeLf is 3 and i is 2, which gives brk 2 and len 4.
  if (const auto* cr = static_cast<const char*>(std::memchr(p, '\r', beforeLf))) {
    const size_t i = static_cast<size_t>(cr - p);
    brk = i + 1 < avail && p[i + 1] == '\n' ? 2 : 1;
    len = i + brk;
  } else if (lf) {
    brk = 1;
    len = beforeLf + 1;
  }
  line.offset = pos_;
  line.text = std::string_view(p, len);
  line.breakLen = brk;
  pos_ += len;
  return true;
}

}  // namespace unpack
