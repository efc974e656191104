/*
 * Checks how the product's folders are chosen from the registry, the environment and the folder of
 * the module. The resolver takes its sources as lookup functions, so most tests feed it from small
 * maps and leave the machine alone. The last two tests go through the process-wide folders, which
 * are reloaded after each change of the environment. They clear their variables and reload again,
 * so later tests do not inherit them.
 */
#include "core/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/win/registry.h"

namespace {

using Values = std::map<std::string, std::string>;

// A missing name gives an empty string, which the resolver takes as no value. The map is captured
// by copy, so a temporary may be passed in.
std::function<std::string(const char*)> lookup(const Values& v) {
  return [v](const char* name) {
    auto it = v.find(name);
    return it == v.end() ? std::string() : it->second;
  };
}

TEST(Folders, SourcesInOrder) {
  struct Case {
    const char* name;
    Values registry;
    Values environment;
    bool runFromCD;
    // Expected folders. A folder without a value of its own falls back: RO to the module folder,
    // RW to RO, and LOG and DBF to RW. ROPath=/reg alone therefore moves all four.
    const char *ro, *rw, *log, *dbf;
  };
  const Case cases[] = {
      {"defaults", {}, {}, false, "/mod", "/mod", "/mod", "/mod"},
      {"RW in the registry: LOG and DBF follow it",
       {{"RWPath", "/data"}},
       {},
       false,
       "/mod",
       "/data",
       "/data",
       "/data"},
      {"LOG set: DBF still follows RW",
       {{"LOGPath", "/var/log/q"}},
       {{"Quarn32_RWPath", "/d"}},
       false,
       "/mod",
       "/d",
       "/var/log/q",
       "/d"},
      {"registry before environment",
       {{"ROPath", "/reg"}},
       {{"Quarn32_ROPath", "/env"}},
       false,
       "/reg",
       "/reg",
       "/reg",
       "/reg"},
      {"environment when the registry has no value",
       {},
       {{"Quarn32_DBFPath", "/dbf"}},
       false,
       "/mod",
       "/mod",
       "/mod",
       "/dbf"},
      {"references expanded",
       {{"RWPath", "%BASE%/rw"}, {"LOGPath", "${BASE}/log"}},
       {{"BASE", "/srv"}},
       false,
       "/mod",
       "/srv/rw",
       "/srv/log",
       "/srv/rw"},
      {"run from a CD: only the defaults",
       {{"RWPath", "/data"}},
       {{"Quarn32_LOGPath", "/log"}},
       true,
       "/mod",
       "/mod",
       "/mod",
       "/mod"},
  };
  for (const Case& c : cases) {
    qn::FolderSources src;
    src.registry = lookup(c.registry);
    src.environment = lookup(c.environment);
    src.moduleFolder = "/mod";
    src.runFromCD = c.runFromCD;
    qn::ProductFolders f = qn::resolveFolders(src);
    EXPECT_EQ(f.ro, c.ro) << c.name;
    EXPECT_EQ(f.rw, c.rw) << c.name;
    EXPECT_EQ(f.log, c.log) << c.name;
    EXPECT_EQ(f.dbf, c.dbf) << c.name;
    EXPECT_EQ(f.ini, std::string(c.rw) + "/Quarn32.ini") << c.name;
  }
}

TEST(Folders, OverlongValueIsCutToTheBuffer) {
  qn::FolderSources src;
  // The value has 401 characters and is cut to 259. The ini path adds 12 more for /Quarn32.ini,
  // making 271, and is cut to the same length.
  src.environment = lookup({{"Quarn32_RWPath", "/" + std::string(400, 'a')}});
  src.moduleFolder = "/mod";
  qn::ProductFolders f = qn::resolveFolders(src);
  EXPECT_EQ(f.rw.size(), 259u);
  EXPECT_EQ(f.ini.size(), 259u);
}

TEST(Folders, EnvironmentExpansion) {
  auto env = lookup({{"A", "1"}, {"HOME_DIR", "/home/x"}});
  // Names are matched with their case, and a reference that is unknown or not closed stays as
  // written. In %A%%A% each closing percent sign belongs to its own reference, which gives 11.
  const std::pair<const char*, const char*> cases[] = {
      {"%A%", "1"},
      {"%a%", "%a%"},
      {"%NOPE%/x", "%NOPE%/x"},
      {"$A/x", "1/x"},
      {"${A}b", "1b"},
      {"$HOME_DIR/y", "/home/x/y"},
      {"100%", "100%"},
      {"%A", "%A"},
      {"${A", "${A"},
      {"$", "$"},
      {"a$-b", "a$-b"},
      {"%%", "%%"},
      {"${NOPE}", "${NOPE}"},
      {"%A%%A%", "11"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(qn::expandEnvironment(in, env), out) << in;
}

TEST(Folders, ProcessFoldersComeFromTheEnvironment) {
  // These would take precedence over the fallback to RWPath that the test is after.
  for (const char* v : {"Quarn32_ROPath", "Quarn32_LOGPath", "Quarn32_DBFPath"}) unsetenv(v);
  setenv("Quarn32_RWPath", "/tmp/qn-rw-test", 1);
  qn::reloadProcessFolders();
  EXPECT_STREQ(orxGetRWFolder(), "/tmp/qn-rw-test");
  EXPECT_STREQ(orxGetLOGFolder(), "/tmp/qn-rw-test");
  EXPECT_STREQ(orxGetIniFile(), "/tmp/qn-rw-test/Quarn32.ini");
  EXPECT_EQ(std::string(orxGetROFolder()), qn::moduleFolder());
  unsetenv("Quarn32_RWPath");
  qn::reloadProcessFolders();
  EXPECT_STREQ(orxGetRWFolder(), orxGetROFolder());
}

TEST(Folders, MachineRegistryComesBeforeTheEnvironment) {
  char tmpl[] = "/tmp/qn_hiveXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // Points the machine registry at a file in the scratch folder, so it has to be set before the
  // value is written.
  setenv("QUARN32_MACHINE_HIVE", (dir + "/machine.reg").c_str(), 1);
  ASSERT_EQ(plat::regSetString(plat::kHKeyLocalMachine, qn::kProductRegistryKey, "RWPath",
                               "%QN_FOLDER_BASE%/data", plat::kRegExpandSz),
            0u);
  // Set only after the registry value was stored, which shows that the reference is expanded on
  // reading.
  setenv("QN_FOLDER_BASE", "/srv", 1);
  setenv("Quarn32_RWPath", "/env/rw", 1);
  setenv("Quarn32_LOGPath", "/env/log", 1);
  qn::reloadProcessFolders();
  EXPECT_STREQ(orxGetRWFolder(), "/srv/data");
  // The registry holds no LOGPath, so the environment decides this one, while DBF follows the RW
  // folder from the registry.
  EXPECT_STREQ(orxGetLOGFolder(), "/env/log");
  EXPECT_STREQ(orxGetDBFFolder(), "/srv/data");
  for (const char* v :
       {"QUARN32_MACHINE_HIVE", "QN_FOLDER_BASE", "Quarn32_RWPath", "Quarn32_LOGPath"})
    unsetenv(v);
  // Reloads once the variables are gone, so the process folders no longer point at the test's
  // values.
  qn::reloadProcessFolders();
  std::filesystem::remove_all(dir);
}

}  // namespace
