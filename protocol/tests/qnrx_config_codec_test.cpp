/*
 * Turns named keys into a binary standard configuration and reads its fields back at their
 * offsets, then sends a configuration through its hex pieces and back. The keys come from an
 * in-memory map, so a test names just the keys it cares about and the codec's defaults fill the
 * rest.
 */
#include "protocol/qnrx_config_codec.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/win/byte_order.h"

namespace {

struct MapKeys : qnrx::ConfigKeys {
  std::map<std::string, std::string> values;
  int number(const char* key, int def) const override {
    auto it = values.find(key);
    return it == values.end() ? def : std::stoi(it->second);
  }
  std::string text(const char* key, const char* def, u32 room) const override {
    auto it = values.find(key);
    std::string v = it == values.end() ? def : it->second;
    // room counts the terminating NUL: with room 256, the 302-character list below comes back as
    // its first 255 characters.
    return v.substr(0, room - 1);
  }
};

TEST(QnrxConfigCodec, KeysAndListsFillTheirFields) {
  MapKeys keys;
  keys.values = {
      {"ScanWin32Executables", "0"}, {"ScanWin16Executables", "0"},
      {"ScanMSDOSExecutables", "0"}, {"AutoAnswer", "DENY"},
      {"SilentModeAnswer", "ok"},    {"ScannedExtensions", std::string(300, 'x') + ",y"}};
  auto b = qnrx::buildStandardConfig(keys);
  EXPECT_EQ(plat::loadLe32(&b[qnrx::kCfgScanPrograms]), 0u);
  EXPECT_EQ(plat::loadLe32(&b[qnrx::kCfgExecutableKinds]), 0u);
  EXPECT_EQ(plat::loadLe32(&b[qnrx::kCfgAutoAnswer]), 1u);
  EXPECT_EQ(plat::loadLe32(&b[qnrx::kCfgSilentModeAnswer]), 0u);
  // A list longer than its field is cut and keeps its terminating NUL.
  EXPECT_EQ(b[qnrx::kCfgScannedExtensions + 254], 'x');
  EXPECT_EQ(b[qnrx::kCfgScannedExtensions + 255], 0);
  // The map has no key for this list, so the codec's own default shows.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[qnrx::kCfgBlockedExtensions])), "COM");
}

TEST(QnrxConfigCodec, HexRoundTripAndRejects) {
  auto b = qnrx::buildStandardConfig(MapKeys{});
  auto pieces = qnrx::encodeStandardConfig(b);
  ASSERT_EQ(pieces.size(), 14u);
  EXPECT_EQ(pieces[0].size(), qnrx::kConfigPieceChars);
  EXPECT_EQ(qnrx::decodeStandardConfig(pieces), b);
  auto lower = pieces;
  for (auto& p : lower)
    for (char& c : p) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(qnrx::decodeStandardConfig(lower), b);
  auto shorter = pieces;
  shorter.pop_back();
  EXPECT_FALSE(qnrx::decodeStandardConfig(shorter));
  auto longer = pieces;
  // One more byte in valid hex, so the length alone must cause the refusal.
  longer.back() += "00";
  EXPECT_FALSE(qnrx::decodeStandardConfig(longer));
  auto bad = pieces;
  // G is the first letter past the hex digits.
  bad[3][7] = 'G';
  EXPECT_FALSE(qnrx::decodeStandardConfig(bad));
}

}  // namespace
