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
  if (pos_ < bufStart_ || pos_ + want > bufStart_ + buf_.size()) {
    buf_.resize(std::max(kChunk, maxLen_));
    bufStart_ = pos_;
    buf_.resize(src_.readAt(pos_, buf_.data(), buf_.size()));
    if (buf_.empty()) return false;
  }
  const size_t at = static_cast<size_t>(pos_ - bufStart_);
  const size_t avail = std::min<size_t>(static_cast<size_t>(want), buf_.size() - at);
  if (avail == 0) return false;
  const char* p = buf_.data() + at;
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
