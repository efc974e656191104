/*
 * Runs the built QnIniSeal program as a separate process on a settings file in a scratch folder,
 * then checks its exit code, its text and the file left behind. The fixture's run() passes the
 * scratch folders through environment variables, so each test has its own data. One test walks
 * through a chain of words, the other takes away the right to replace the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/tests/scratch_dir.h"

namespace {

// Runs the program with its own runtime directory and data folder.
class IniSeal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "rw");
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    ini = dir / "rw/Quarn32.ini";
  }
  // The prefix stands before "env", so a wrapper such as setpriv starts the whole command. Error
  // output is merged into the captured text, and -1 means that the program did not exit normally,
  // for example because a signal ended it.
  int run(const std::string& args, std::string* out = nullptr, const std::string& prefix = "") {
    int status = -1;
    std::string text = qntest::runCapture(
        prefix + "env QUARN32_RUNTIME_DIR=" + dir / "run" + " Quarn32_RWPath=" + dir / "rw" + " " +
            std::getenv("QN_BIN_DIR") + "/QnIniSeal " + args + " 2>&1",
        &status);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  qntest::ScratchDir dir;
  std::string ini;
  const std::string plain =
      "[Encryption]\r\nEnabled=0\r\n[Server]\r\nDbfEngine=QnIntegDb1\r\nName=a b c\r\n";
};

TEST_F(IniSeal, WordsChooseTheFormAndRoundTrip) {
  qntest::writeFile(ini, plain);
  ::chmod(ini.c_str(), 0640);
  std::string out;
  // Without a word the usage appears with code 1, and the file must stay byte for byte the same.
  EXPECT_EQ(run("", &out), 1);
  EXPECT_EQ(out,
            "\nQuarn32 Ini file Cyphering module\n"
            "Copyright (c) Orlex Software. All rights reserved.\n" +
                std::string(34, '-') + "\n\nUse qnIniSeal [ yes | no ]\n\n");
  EXPECT_EQ(qntest::readFile(ini), plain);

  struct Case {
    const char* word;
    bool ciphered;
  } cases[] = {{"YES", true},  {"no", false}, {"Ano", true}, {"ano", true},
               {"off", false}, {"yes", true}, {"1", false}};
  // The cases share one file, so each starts from the form the previous one left. "Ano" followed
  // by "ano" ciphers a file already ciphered, and the "off" after them must still bring back the
  // exact plain text.
  for (const auto& c : cases) {
    // The extra word shows that arguments after the first have no effect.
    EXPECT_EQ(run(std::string(c.word) + " ignored", &out), 0) << c.word << out;
    EXPECT_NE(out.find(" * Program passed successfuly\n * Quarn32 INI file is " +
                       std::string(c.ciphered ? "" : "NOT ") + "encrypted\n"),
              std::string::npos)
        << c.word;
    std::string now = qntest::readFile(ini);
    // The key name "DbfEngine" is readable only in the plain form, so its absence marks a ciphered
    // file.
    EXPECT_EQ(now.find("DbfEngine") == std::string::npos, c.ciphered) << c.word;
    if (!c.ciphered) EXPECT_EQ(now, plain) << c.word;
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // A conversion must keep the file's permissions; 0640 was set at the start.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.word;
  }
}

TEST_F(IniSeal, FileThatCannotBeReplacedKeepsItsForm) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  if (::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
  qntest::writeFile(ini, plain);
  // The data folder stays root's; the tool runs as nobody with a runtime directory of its own.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  ::chmod((dir / "rw").c_str(), 0755);
  ::chmod(ini.c_str(), 0644);
  // User 65534 needs to own the runtime directory, because the tool runs under that number while
  // "rw" stays writable for root alone.
  ASSERT_EQ(::chown((dir / "run").c_str(), 65534, 65534), 0);
  std::string out;
  int code = run("yes", &out, "setpriv --reuid=65534 --regid=65534 --clear-groups ");
  // The shell also says "Permission denied" when this user cannot reach the program itself; any
  // code other than 5 then says nothing about the conversion, so the test is skipped.
  if (out.find("Permission denied") != std::string::npos && code != 5)
    GTEST_SKIP() << "the build folder is not reachable for nobody: " << out;
  EXPECT_EQ(code, 5) << out;
  EXPECT_NE(out.find(" * Program failed with error 5\n\n"), std::string::npos) << out;
  EXPECT_EQ(qntest::readFile(ini), plain);
}

}  // namespace
