#include "plugins/unpack/byte_source.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace unpack {
namespace {

// Head buffers are kept by the thread that used them: a fresh 64 KiB block per file would be
// given back to the system and faulted in again for the next one.
constexpr size_t kSpareHeads = 2;
thread_local std::vector<std::unique_ptr<char[]>> tSpareHeads;

std::unique_ptr<char[]> takeHead() {
  if (tSpareHeads.empty()) return std::make_unique_for_overwrite<char[]>(HeadSource::kHeadBytes);
  std::unique_ptr<char[]> head = std::move(tSpareHeads.back());
  tSpareHeads.pop_back();
  return head;
}

}  // namespace

size_t MemorySource::readAt(u64 offset, char* buffer, size_t n) const {
  if (offset >= bytes_.size()) return 0;
  size_t take = std::min<u64>(n, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, take);
  return take;
}

size_t FileSource::readAt(u64 offset, char* buffer, size_t n) const {
  if (offset >= size_) return 0;
  return file_.readSome(offset, buffer, std::min<u64>(n, size_ - offset));
}

HeadSource::HeadSource(const plat::File& file)
    : file_(file), head_(takeHead()), held_(file.readOnce(0, head_.get(), kHeadBytes)) {
  // A short read ended at the end of the file: its size is known without asking.
  size_ = held_ < kHeadBytes ? held_ : std::max<u64>(file.size(), held_);
}

HeadSource::~HeadSource() {
  if (tSpareHeads.size() < kSpareHeads) tSpareHeads.push_back(std::move(head_));
}

size_t HeadSource::readAt(u64 offset, char* buffer, size_t n) const {
  if (offset >= size_) return 0;
  n = static_cast<size_t>(std::min<u64>(n, size_ - offset));
  if (offset + n > held_) return file_.readSome(offset, buffer, n);
  std::memcpy(buffer, head_.get() + offset, n);
  return n;
}

u32 StringSink::write(const char* data, size_t n) {
  if (out_.size() + n > limit_) return over_;
  out_.append(data, n);
  return 0;
}

u32 FileSink::write(const char* data, size_t n) {
  if (total_ + n > limit_) return over_;
  total_ += n;
  pending_.append(data, n);
  return pending_.size() >= 65536 ? flush() : 0;
}

u32 FileSink::flush() {
  if (pending_.empty()) return 0;
  u32 rc = file_.write(pending_.data(), pending_.size());
  pending_.clear();
  return rc;
}

}  // namespace unpack
