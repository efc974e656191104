/*
 * Runs the repair methods on pairs of a stored file and the object it has become, and checks the
 * result code, the rebuilt scratch file and that the object stays untouched. fingerprintOf() boils
 * the stored content down to size, CRC and head, which is all the methods learn about it; the rest
 * has to come from the object.
 */
#include "engine/integrity/integrity_repair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "core/checksums.h"
#include "core/tests/scratch_dir.h"
#include "platform/win/byte_order.h"
#include "protocol/result_codes.h"

namespace {

using qn::integrity::runRepairMethods;

// Random bytes make a chance second match of the 32-byte head practically impossible, and the
// fixed seed keeps runs repeatable.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Fields other than size, CRC and head stay zero, the attributes among them.
void fingerprintOf(const std::string& content, u8* fp) {
  std::memset(fp, 0, qn::integrity::kFingerprintBytes);
  plat::storeLe32(fp + qn::integrity::kFpSize, static_cast<u32>(content.size()));
  plat::storeLe32(fp + qn::integrity::kFpCrc,
                  content.size() < 3 ? 0
                                     : qn::changeCrc(reinterpret_cast<const u8*>(content.data()),
                                                     content.size()));
  // Content shorter than 32 bytes leaves the rest of the head zero from the memset.
  std::memcpy(fp + qn::integrity::kFpHead, content.data(), std::min<size_t>(content.size(), 32));
}

// Each way a file can be spoiled, and what the methods make of it.
TEST(IntegrityRepair, MethodsRebuildTheStoredFile) {
  const std::string original = randomBytes(3000, 1);
  const std::string small = randomBytes(600, 2);
  // The start moved: the stored file's first 500 bytes at 100, its last 100 bytes at 700.
  std::string moved(1300, '\0');
  // The pieces land at 100-599 and 700-799 of 1300 bytes, with zeros around them, so the stored
  // file is nowhere in one piece.
  moved.replace(100, 500, small.substr(0, 500));
  moved.replace(700, 100, small.substr(500));
  // The last two cases cannot succeed: the 10 bytes lost at offset 1000 lie outside the saved
  // head, and the cut file lacks its final 1000 bytes.
  struct Case {
    const char* what;
    std::string stored, object;
    u32 expected;
  } cases[] = {
      {"unchanged", original, original, RC_UNCHANGED},
      {"start overwritten", original, std::string(32, 'V') + original.substr(32), 0},
      {"1000 bytes put in front", original, randomBytes(1000, 3) + original, 0},
      {"start moved behind the rest", small, moved, 0},
      {"middle changed", original,
       original.substr(0, 1000) + std::string(10, 'x') + original.substr(1010), RC_REPAIR_FAILED},
      {"cut short", original, original.substr(0, 2000), RC_REPAIR_FAILED},
  };
  qntest::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qntest::writeFile(dir / "object", c.object);
    // Old content in the scratch file must not show up in a rebuilt one.
    qntest::writeFile(dir / "scratch", "left over from before");
    const int object = ::open((dir / "object").c_str(), O_RDONLY);
    const int scratch = ::open((dir / "scratch").c_str(), O_RDWR);
    ASSERT_GE(object, 0);
    ASSERT_GE(scratch, 0);
    u8 fp[64];
    fingerprintOf(c.stored, fp);
    EXPECT_EQ(runRepairMethods(object, scratch, fp), c.expected);
    ::close(object);
    ::close(scratch);
    // After a failure the scratch file may hold a rejected candidate, so its content is not
    // checked.
    if (c.expected != RC_REPAIR_FAILED) {
      EXPECT_TRUE(qntest::readFile(dir / "scratch") == c.stored);
    }
    EXPECT_TRUE(qntest::readFile(dir / "object") == c.object);  // never touched
  }
}

}  // namespace
