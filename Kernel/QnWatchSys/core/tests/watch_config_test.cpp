#include "Kernel/QnWatchSys/core/watch_config.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/byte_order.h"

namespace qnwatch {
namespace {

TEST(WatchConfig, ListsAreSplitUpperCasedAndBounded) {
  std::vector<u8> b(qnrx::kStandardConfigSize);
  plat::storeLe32(&b[qnrx::kCfgBlockRename], 0x100);  // low byte clear: switch off
  plat::storeLe32(&b[qnrx::kCfgBlockDelete], 1);
  const char ext[] = "com\0do?\0\0exe";  // items after the empty one are ignored
  std::memcpy(&b[qnrx::kCfgScannedExtensions], ext, sizeof ext);
  // A list that fills its whole field without a terminating NUL stops at the field's end.
  std::memset(&b[qnrx::kCfgBlockedExtensions], 'x', qnrx::kCfgShortListSize);
  auto c = parseWatchConfig(b);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->scannedExtensions, (std::vector<std::string>{"COM", "DO?"}));
  ASSERT_EQ(c->blockedExtensions.size(), 1u);
  EXPECT_EQ(c->blockedExtensions[0].size(), qnrx::kCfgShortListSize);
  EXPECT_FALSE(c->blockRename);
  EXPECT_TRUE(c->blockDelete);
  EXPECT_TRUE(c->exceptions.empty());
}

TEST(WatchConfig, WrongSizeIsRefusedAndReadersKeepTheirCopy) {
  EXPECT_FALSE(parseWatchConfig(std::vector<u8>(qnrx::kStandardConfigSize - 1)));
  ConfigStore store;
  auto before = store.get();
  EXPECT_FALSE(before->scanPrograms);
  std::vector<u8> b(qnrx::kStandardConfigSize);
  plat::storeLe32(&b[qnrx::kCfgScanPrograms], 1);
  store.publish(parseWatchConfig(b));
  EXPECT_FALSE(before->scanPrograms);
  EXPECT_TRUE(store.get()->scanPrograms);
}

}  // namespace
}  // namespace qnwatch
