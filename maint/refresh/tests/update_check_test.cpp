// Stamps and signatures: only a stamp and update signed together by a configured key pass.
#include "maint/refresh/tests/refresh_env.h"
#include "maint/refresh/update_check.h"
#include "platform/win/registry.h"

using namespace qn::refresh;

namespace {

std::span<const u8> bytes(const std::string& s) { return {reinterpret_cast<const u8*>(s.data()), s.size()}; }

class CheckTest : public refresh_test::RefreshEnv {
 protected:
  std::string makeKey(const std::string& name) {
    std::string key = dir / name;
    EXPECT_EQ(run("openssl genpkey -algorithm ed25519 -out " + key + " 2>/dev/null"), 0);
    return key;
  }
  std::string pub(const std::string& key) {
    std::string b64 = qntest::runCapture(tool() + " pubkey " + key);
    while (!b64.empty() && b64.back() == '\n') b64.pop_back();
    return b64;
  }
  std::string stamp(u32 value, const std::string& name = "u.tm") {
    EXPECT_EQ(run(tool() + " stamp " + (dir / name) + " " + std::to_string(value)), 0);
    return qntest::readFile(dir / name);
  }
  std::string sign(const std::string& key, const std::string& stampName, const std::string& update) {
    EXPECT_EQ(run(tool() + " sign " + key + " " + (dir / stampName) + " " + update + " " + (dir / "u.sig")), 0);
    return qntest::readFile(dir / "u.sig");
  }
};

TEST_F(CheckTest, StampFilesMustBeWholeAndIntact) {
  u32 value = 0;
  std::string good = stamp(1234567);
  EXPECT_EQ(parseStampFile(bytes(good), value), 0u);
  EXPECT_EQ(value, 1234567u);
  for (size_t cut : {0u, 12u, 16u, 19u}) EXPECT_EQ(parseStampFile(bytes(good.substr(0, cut)), value), 13u) << cut;
  EXPECT_EQ(parseStampFile(bytes(good + "x"), value), 13u);
  for (size_t at : {0u, 15u, 16u, 19u}) {
    std::string bad = good;
    bad[at] ^= 0x40;
    EXPECT_EQ(parseStampFile(bytes(bad), value), 13u) << at;
  }
}

TEST_F(CheckTest, SignatureCoversStampAndUpdateUnderAConfiguredKey) {
  std::string key = makeKey("k.pem"), other = makeKey("o.pem");
  qntest::writeFile(dir / "u.dat", "update contents");
  std::string st = stamp(100), update = qntest::readFile(dir / "u.dat");
  std::string sig = sign(key, "u.tm", dir / "u.dat");
  auto keys = parsePublicKeys(" junk ; " + pub(other) + ";" + pub(key) + ";");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(verifyUpdateSignature(bytes(st), bytes(update), bytes(sig), keys), 0u);

  auto flip = [](std::string s, size_t at) { s[at % s.size()] ^= 1; return s; };
  std::string newer = stamp(200, "n.tm");
  struct Case {
    const char* name;
    std::string stamp, update, sig;
    std::vector<PublicKey> keys;
  } cases[] = {
      {"flipped update byte", st, flip(update, 3), sig, keys},
      {"flipped stamp byte", flip(st, 18), update, sig, keys},
      {"flipped signature byte", st, update, flip(sig, 40), keys},
      {"foreign key", st, update, sig, parsePublicKeys(pub(other))},
      {"old update under a new stamp", newer, update, sig, keys},
      {"no signature", st, update, "", keys},
      {"no configured key", st, update, sig, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verifyUpdateSignature(bytes(c.stamp), bytes(c.update), bytes(c.sig), c.keys), 577u) << c.name;
}

TEST_F(CheckTest, KeysComeFromTheMachineHive) {
  EXPECT_TRUE(configuredUpdateKeys().empty());
  std::string key = makeKey("k.pem");
  ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey, "UpdatePublicKeys", pub(key)), 0u);
  EXPECT_EQ(configuredUpdateKeys().size(), 1u);
  ASSERT_EQ(plat::regSetString(plat::kHKeyCurrentUser, qn::kProductRegistryKey, "UpdatePublicKeys", pub(key) + ";" + pub(key)), 0u);
  EXPECT_EQ(configuredUpdateKeys().size(), 1u);
}

}  // namespace
