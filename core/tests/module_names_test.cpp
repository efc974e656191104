/*
 * Joins folders with file names, asks which module holds a given address, and tries settings
 * values as names of loadable modules. The joined names are compared with fixed texts, while the
 * module paths are compared with what the running process itself reports.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "core/qncore.h"

namespace {

TEST(ModuleNames, FullNames) {
  struct {
    const char* folder;
    const char* name;
    const char* full;
  } cases[] = {
      {"", "a.txt", "a.txt"},
      {"/opt/q", "a.txt", "/opt/q\\a.txt"},
      {"/opt/q\\", "a.txt", "/opt/q\\a.txt"},  // no second backslash
      {"/srv/a.zip", "dir\\x.com", "/srv/a.zip\\dir\\x.com"},
  };
  for (auto& c : cases) {
    // The first row's empty folder adds no backslash at all, so the name comes out unchanged.
    char out[64];
    aCreateFullName(out, c.folder, c.name);
    EXPECT_STREQ(out, c.full);
  }
  char same[64] = "/opt";
  aCreateFullName(same, same, "x");  // the output may be the folder's own buffer
  EXPECT_STREQ(same, "/opt\\x");
}

TEST(ModuleNames, ModulePaths) {
  char out[260];
  ASSERT_EQ(aGetModuleName(nullptr, out), 0u);
  char exe[PATH_MAX];
  // readlink writes no terminating zero, so the comparison below takes the length from n.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(out), std::string(exe, static_cast<size_t>(n)));

  // The address of a library function leads to the library's file, not to the program's.
  ASSERT_EQ(aGetModuleName(reinterpret_cast<const void*>(&aGetBootDrive), out), 0u);
  std::string lib(out);
  EXPECT_EQ(lib.substr(lib.rfind('/') + 1), "libQnCore.so");

  int onTheStack = 0;
  // Starting from a non-empty text shows that the call itself writes the empty name.
  out[0] = 'x';
  EXPECT_EQ(aGetModuleName(&onTheStack, out), 0u);  // no module there: an empty name
  EXPECT_STREQ(out, "");

  EXPECT_EQ(aGetBootDrive(), 'C');
}

}  // namespace

namespace {

TEST(ModuleNames, ModulesNamedBySettingsComeOnlyFromTheProgramFolder) {
  const std::string ro = orxGetROFolder();
  struct {
    const char* value;
    bool loaded;
  } cases[] = {
      {"QnIntegDb1.so", true},
      {" \"QnIntegDb1.so\" ", true},
      {"", false},
      {"/tmp/evil.so", false},
      {"..", false},
      {"\"..\"", false},
      {"sub/x.so", false},
      {"..\\x.so", false},
      {".", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string path = qn::programFolderModule(c.value);
    EXPECT_EQ(!path.empty(), c.loaded);
    if (c.loaded) {
      // Blanks and quotes round the value are gone from the resulting path.
      EXPECT_EQ(path, (std::filesystem::path(ro) / "QnIntegDb1.so").string());
    }
  }
}

}  // namespace
