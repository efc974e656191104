// QnMakeUpdate's source: what it writes is what the update program takes, signed by the key it
// made or was given and registered.
#include "maint/refresh/make_source.h"

#include "core/ini.h"
#include "maint/refresh/refresh.h"
#include "maint/refresh/tests/refresh_env.h"
#include "maint/refresh/update_check.h"
#include "maint/refresh/update_package.h"
#include "platform/win/registry.h"

using namespace qn::refresh;

namespace {

// Each test makes a source with makeDefinitionsSource and then takes it with runRefresh in the
// same process. Both work on the private installation set up by RefreshEnv, so the key that make()
// registers is the one update() checks the signature against, and the stamp stored by one update()
// decides whether the next accepts.
class MakeSource : public refresh_test::RefreshEnv {
 protected:
  std::string make(const std::string& keyFile, u32 stamp, u32 expected = 0) {
    MakeSourceOptions o;
    o.definitions = definitions;
    o.folder = srv;
    o.keyFile = keyFile;
    o.stamp = stamp;
    std::string message;
    EXPECT_EQ(makeDefinitionsSource(o, message), expected) << message;
    return message;
  }
  u32 update() {
    // The stamp is looked for beside the update under the same name with extension "tm", so
    // "qdf30.tmd" leads to "qdf30.tm".
    qnscfgWriteProfileString("QnsUpdate", "Address", (srv + "/qdf30.tmd").c_str());
    RefreshCommand cmd;
    cmd.kind = 4;
    return runRefresh(cmd);
  }
  std::string setting(const char* key) {
    char out[512] = {};
    qnscfgGetProfileString("QnsUpdate", key, "", out, sizeof out);
    return out;
  }
  std::string definitions = dir / "defs.qdf";
  std::string srv = dir / "srv";
  std::string key = dir / "keys/signing.key";
};

TEST_F(MakeSource, TheUpdateProgramInstallsWhatItMade) {
  const std::string first = definitionsImage(1), second = definitionsImage(2);
  qntest::writeFile(definitions, first);
  std::filesystem::create_directories(dir / "keys");
  EXPECT_NE(make(key, 100).find("made the signing key"), std::string::npos);
  // The mask drops the special mode bits; equality then demands that group and others have no
  // access to the key at all.
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(configuredUpdateKeys().size(), 1u);
  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(qntest::readFile(ro("Quarn32.qdf")), first);
  EXPECT_EQ(setting("Stamp"), "100");

  // Again with the same key: nothing registered twice; an older stamp is not taken.
  qntest::writeFile(definitions, second);
  EXPECT_NE(make(key, 90).find("is registered"), std::string::npos);
  EXPECT_EQ(configuredUpdateKeys().size(), 1u);
  // Stamp 90 is not newer than the recorded 100. Making such a source still succeeds; only the
  // update run turns it down.
  EXPECT_EQ(update(), 1460u);
  make(key, 200);
  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(qntest::readFile(ro("Quarn32.qdf")), second);

  // A source signed by a key nobody registered is refused, and says so.
  const std::string other = dir / "keys/other.key";
  // Stamp 300 is newer than the recorded 200, so the refusal below can come only from the
  // signature.
  MakeSourceOptions o{definitions, srv, other, 300, false};
  std::string message;
  ASSERT_EQ(makeDefinitionsSource(o, message), 0u) << message;
  EXPECT_EQ(update(), 577u);
  EXPECT_NE(setting("LastResultText").find("not signed by a key registered"), std::string::npos);
}

// Each call spoils one input: first the definitions' content, then the key file, then the
// definitions file's presence. The closing checks show that no failure left a stamp file or a
// registered key behind.
TEST_F(MakeSource, BadInputsWriteNothing) {
  qntest::writeFile(dir / "bad.key", "not a key\n");
  qntest::writeFile(definitions, "definitions");
  EXPECT_NE(make(key, 100, kErrNotDefinitions).find("is no virus definitions file"),
            std::string::npos);
  qntest::writeFile(definitions, definitionsImage(1));
  EXPECT_NE(make(dir / "bad.key", 100, 13).find("no signing key"), std::string::npos);
  std::filesystem::remove(definitions);
  EXPECT_NE(make(key, 100, 2).find("cannot be read"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(srv + "/qdf30.tm"));
  EXPECT_TRUE(configuredUpdateKeys().empty());
}

}  // namespace
