// Lines of a message as the mail pack reads them: at most maxLen bytes each, ending after the
// first CR or LF (a CR directly followed by LF ends after the LF); bytes without a line break in
// the first maxLen are one line of their own. Every line knows its offset in the source.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "plugins/unpack/byte_source.h"

namespace unpack {

struct Line {
  u64 offset = 0;
  std::string_view text;  // with its line break; valid until the reader's next call
  size_t breakLen = 0;    // 0 (no break within maxLen, or the source's last bytes), 1 or 2

  std::string_view content() const { return text.substr(0, text.size() - breakLen); }
  // A line that holds only its line break.
  bool blank() const { return breakLen > 0 && text.size() == breakLen; }
};

class LineReader {
 public:
  LineReader(const ByteSource& source, u64 start, size_t maxLen);
  // The next line; false at the end of the source.
  bool next(Line& line);
  u64 position() const { return pos_; }
  void seek(u64 pos) { pos_ = pos; }
  void setMaxLen(size_t maxLen) { maxLen_ = maxLen ? maxLen : 1; }
  const ByteSource& source() const { return src_; }

 private:
  const ByteSource& src_;
  u64 pos_;
  size_t maxLen_;
  std::unique_ptr<char[]> buf_;
  size_t bufCapacity_ = 0;
  size_t bufSize_ = 0;  // bytes read into buf_, from bufStart_
  u64 bufStart_ = 0;
};

// Line lengths: headers and body lines, and the decoders' lines (a multiple of 4, so a long
// base64 line cut into pieces still decodes group by group). Joined header lines stop growing at
// kJoinedLineMax.
inline constexpr size_t kTextLineMax = 1024;
inline constexpr size_t kJoinedLineMax = 4096;

}  // namespace unpack
