// Read access by offset to the bytes of a container, from memory or from an open file, and a sink
// for what is extracted from it. The mail parser works on these alone, so the same code reads a
// message file on disk and a fuzzer's buffer.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/file.h"
#include "platform/win/types.h"

namespace unpack {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual u64 size() const = 0;
  // Up to n bytes from offset; the count read (0 at the end).
  virtual size_t readAt(u64 offset, char* buffer, size_t n) const = 0;
  // The bytes from offset on that the source already holds in memory (empty where it holds none),
  // for readers to look at in place rather than copy out.
  virtual std::string_view heldFrom(u64) const { return {}; }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  u64 size() const override { return bytes_.size(); }
  size_t readAt(u64 offset, char* buffer, size_t n) const override;
  std::string_view heldFrom(u64 offset) const override {
    return offset < bytes_.size() ? bytes_.substr(static_cast<size_t>(offset)) : std::string_view();
  }

 private:
  std::string_view bytes_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const plat::File& file) : file_(file), size_(file.size()) {}
  // The size when the source was made: what the parsers treat as the end.
  u64 size() const override { return size_; }
  size_t readAt(u64 offset, char* buffer, size_t n) const override;

 private:
  const plat::File& file_;
  u64 size_;
};

// An open file whose first bytes are read once, for every recognition of it to look at; a read
// that goes past them reaches the file.
class HeadSource final : public ByteSource {
 public:
  // Enough for every pack's recognition, the mail check's first lines included.
  static constexpr size_t kHeadBytes = 65536;
  explicit HeadSource(const plat::File& file);
  ~HeadSource() override;
  HeadSource(const HeadSource&) = delete;
  HeadSource& operator=(const HeadSource&) = delete;
  u64 size() const override { return size_; }
  size_t readAt(u64 offset, char* buffer, size_t n) const override;
  std::string_view heldFrom(u64 offset) const override {
    return offset < held_ ? std::string_view(head_.get() + offset, held_ - offset)
                          : std::string_view();
  }

 private:
  const plat::File& file_;
  std::unique_ptr<char[]> head_;
  size_t held_ = 0;
  u64 size_ = 0;
};

// Where extracted bytes go. write() answers 0 or an error number, which ends the extraction.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual u32 write(const char* data, size_t n) = 0;
};

// Collects into a string, refusing to grow past a limit (the answer is then `overLimit`).
class StringSink final : public ByteSink {
 public:
  StringSink(std::string& out, u64 limit, u32 overLimit)
      : out_(out), limit_(limit), over_(overLimit) {}
  u32 write(const char* data, size_t n) override;

 private:
  std::string& out_;
  u64 limit_;
  u32 over_;
};

// Buffers into a file; at most `limit` bytes in all (the answer is then `overLimit`).
class FileSink final : public ByteSink {
 public:
  FileSink(plat::File& file, u64 limit, u32 overLimit)
      : file_(file), limit_(limit), over_(overLimit) {}
  u32 write(const char* data, size_t n) override;
  u32 flush();
  u64 written() const { return total_; }

 private:
  plat::File& file_;
  u64 limit_;
  u32 over_;
  u64 total_ = 0;
  std::string pending_;
};

}  // namespace unpack
