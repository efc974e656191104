/*
 * Turns a list of property blocks into one stamped, scrambled file image and back, and moves that
 * image to and from disk. Building appends the records and the end mark and computes the stamp
 * last, while the stamp bytes are still zero; parsing zeroes them in a copy to arrive at the same
 * digest. The same cipher call, given the start stored with the block, scrambles and unscrambles.
 */
#include "engine/tasks/tasks_file.h"

#include <cstring>

#include "core/checksums.h"
#include "core/files.h"
#include "platform/win/atomic_file.h"
#include "platform/win/byte_order.h"
#include "platform/win/win_error.h"

namespace qn::tasks {
namespace {

constexpr size_t kStampSize = 16;

bool stampChecks(const u8* data, size_t size) {
  std::vector<u8> copy(data, data + size);
  std::memset(copy.data(), 0, kStampSize);
  u8 digest[16];
  aGenerateHash128(copy.data(), static_cast<u32>(copy.size()), digest);
  return std::memcmp(digest, data, kStampSize) == 0;
}

}  // namespace

u32 parseTasksFile(const u8* data, size_t size, std::vector<PropertyBlock>& out) {
  out.clear();
  // Stamp and end mark at the least; a file of 4 GiB or more was never written by the suite.
  if (!data || size < kStampSize + 4 || size > 0xFFFFFFFFu) return kTasksFileDamaged;
  if (!stampChecks(data, size)) return kTasksFileDamaged;
  // Blocks collect here first, so a bad block further on returns with out still empty rather than
  // half filled.
  std::vector<PropertyBlock> blocks;
  size_t pos = kStampSize;
  for (;;) {
    if (size - pos < 4) return kTasksFileDamaged;  // no end mark
    u32 length = plat::loadLe32(data + pos);
    pos += 4;
    if (length == kTasksFileEndMark) break;
    if (size - pos < 4) return kTasksFileDamaged;
    u32 start = plat::loadLe32(data + pos);
    pos += 4;
    // The length is compared with what is left: with 10 bytes left, 11 fails and 10 passes. Since
    // pos never exceeds size, the subtraction cannot wrap.
    if (length > size - pos) return kTasksFileDamaged;
    std::string plain(reinterpret_cast<const char*>(data + pos), length);
    aSimpleCipher(reinterpret_cast<u8*>(plain.data()), length, start);
    pos += length;
    PropertyBlock block;
    if (!PropertyBlock::parse(plain, block)) return kTasksFileDamaged;
    blocks.push_back(std::move(block));
  }
  out = std::move(blocks);
  return 0;
}

std::vector<u8> buildTasksFile(const std::vector<PropertyBlock>& blocks,
                               const std::function<u32()>& nextStart) {
  std::vector<u8> image(kStampSize, 0);
  for (const auto& b : blocks) {
    std::string bytes = b.bytes();
    u32 start = nextStart ? nextStart() : aSimpleCipherStart();
    size_t at = image.size();
    // With a 100-byte block as the first one, at is 16: the length goes to 16, the start to 20,
    // the block to 24 through 123, and the next record begins at 124. Resizing may move the
    // buffer, so addresses are taken from data() afresh.
    image.resize(at + 8 + bytes.size());
    plat::storeLe32(image.data() + at, static_cast<u32>(bytes.size()));
    plat::storeLe32(image.data() + at + 4, start);
    std::memcpy(image.data() + at + 8, bytes.data(), bytes.size());
    aSimpleCipher(image.data() + at + 8, static_cast<u32>(bytes.size()), start);
  }
  size_t at = image.size();
  image.resize(at + 4);
  plat::storeLe32(image.data() + at, kTasksFileEndMark);
  u8 digest[16];
  aGenerateHash128(image.data(), static_cast<u32>(image.size()), digest);
  std::memcpy(image.data(), digest, kStampSize);
  return image;
}

u32 readTasksFile(const std::string& path, std::vector<PropertyBlock>& out) {
  out.clear();
  std::string data;
  u32 rc = plat::readWholeFile(path, data);
  if (rc != 0) return rc;
  return parseTasksFile(reinterpret_cast<const u8*>(data.data()), data.size(), out);
}

u32 writeTasksFile(const std::string& path, const std::vector<PropertyBlock>& blocks,
                   const std::string& newExt, const std::string& backupExt) {
  std::vector<u8> image = buildTasksFile(blocks);
  return aUpdateFile(image.data(), static_cast<u32>(image.size()), path.c_str(), newExt.c_str(),
                     backupExt.c_str());
}

}  // namespace qn::tasks
