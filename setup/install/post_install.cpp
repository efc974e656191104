// QnPostInstall RO [RW LOG DBF]: the step after the files are copied: the suite's group
// "quarn32" (made when missing; its members are the local users the server admits, [Server]
// LocalUsersGroup), the data, log and database folders (0750, that group) with the installation's
// marker in every folder, the machine hive's product key, a random SpecialUserPassword and the
// integrity module's name when none is set, and the server's service unit.
#include <fcntl.h>
#include <grp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/win/profile.h"
#include "platform/win/registry.h"
#include "platform/win/spawn.h"
#include "setup/common/removal.h"

#ifndef QN_VERSION_TEXT
#define QN_VERSION_TEXT "3.0.225.0"
#endif

namespace {

constexpr char kSuiteGroup[] = "quarn32";

int fail(const std::string& what) {
  std::fprintf(stderr, "QnPostInstall: %s\n", what.c_str());
  return 1;
}

bool makeFolder(const std::string& path, bool privateMode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return false;
  if (privateMode) {
    ::chmod(path.c_str(), 0750);
    if (struct group* g = ::getgrnam(kSuiteGroup)) (void)!::chown(path.c_str(), 0, g->gr_gid);
  }
  std::string marker = path + "/" + qn::removal::kFolderMarker;
  FILE* f = std::fopen(marker.c_str(), "a");
  if (!f) return false;
  std::fclose(f);
  return true;
}

std::string randomPassword() {
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  std::string out;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: QnPostInstall RO [RW LOG DBF]");
  const std::string ro = argv[1];
  const std::string rw = argc > 2 ? argv[2] : "/var/opt/quarn32";
  const std::string log = argc > 3 ? argv[3] : "/var/log/quarn32";
  const std::string dbf = argc > 4 ? argv[4] : rw + "/dbf";
  // The group of the local users the server lets in: an administrator adds users to it.
  if (!::getgrnam(kSuiteGroup)) {
    pid_t pid = -1;
    u32 code = 1;
    if (plat::spawnProcess({"groupadd", "--system", kSuiteGroup}, {}, pid) == 0)
      plat::waitProcess(pid, 60000, code);
    if (code != 0 || !::getgrnam(kSuiteGroup))
      return fail(std::string("cannot make the group ") + kSuiteGroup);
  }
  if (!makeFolder(ro, false)) return fail("cannot mark " + ro);
  for (const std::string& f : {rw, log, dbf})
    if (!makeFolder(f, true)) return fail("cannot make " + f);

  const char* key = qn::removal::kProductKey;
  const struct {
    const char* name;
    std::string value;
  } values[] = {{"ROPath", ro},
                {"RWPath", rw},
                {"LOGPath", log},
                {"DBFPath", dbf},
                {"Version", QN_VERSION_TEXT},
                {"Build", "225"},
                {"Label", "Linux"}};
  for (const auto& v : values)
    if (plat::regSetString(plat::kHKeyLocalMachine, key, v.name, v.value) != 0)
      return fail(std::string("cannot write ") + v.name + " to the machine hive");

  // A fresh installation's settings file is plain; a ciphered one keeps what it has.
  const std::string ini = rw + "/Quarn32.ini";
  char have[64] = {};
  plat::getPrivateProfileString("Server", "SpecialUserPassword", "", have, sizeof have,
                                ini.c_str());
  if (!*have && plat::getPrivateProfileInt("Encryption", "Enabled", 0, ini.c_str()) == 0) {
    // The file is closed to others before the secret goes in; a rewrite keeps the file's mode.
    const int fd = ::open(ini.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    const bool closed = fd >= 0 && ::fchmod(fd, 0640) == 0;
    if (fd >= 0) ::close(fd);
    if (!closed) return fail("cannot restrict " + ini);
    const std::string password = randomPassword();
    if (password.empty() || !plat::writePrivateProfileString("Server", "SpecialUserPassword",
                                                             password.c_str(), ini.c_str()))
      return fail("cannot set the SpecialUserPassword");
  }
  char group[64] = {};
  plat::getPrivateProfileString("Server", "LocalUsersGroup", "", group, sizeof group, ini.c_str());
  if (!*group && plat::getPrivateProfileInt("Encryption", "Enabled", 0, ini.c_str()) == 0 &&
      !plat::writePrivateProfileString("Server", "LocalUsersGroup", kSuiteGroup, ini.c_str()))
    return fail("cannot set the LocalUsersGroup");
  // The server's default integrity module name has no file of that name here: name the one that
  // is installed, unless the settings already name one.
  char engine[300] = {};
  plat::getPrivateProfileString("Server", "DbfEngine", "", engine, sizeof engine, ini.c_str());
  if (!*engine && plat::getPrivateProfileInt("Encryption", "Enabled", 0, ini.c_str()) == 0 &&
      !plat::writePrivateProfileString("Server", "DbfEngine", "QnIntegDb1.so", ini.c_str()))
    return fail("cannot set the DbfEngine");

  // The agent starts with every desktop session.
  if (!qn::removal::writeAutostartEntry(ro))
    return fail("cannot write " + qn::removal::autostartEntry());

  pid_t pid = -1;
  if (plat::spawnProcess({ro + "/QnEngine", "/ServiceInstall"}, {}, pid) != 0)
    return fail("cannot run QnEngine /ServiceInstall");
  u32 code = 0;
  plat::waitProcess(pid, 60000, code);
  if (code != 0 && code != 1073)
    return fail("QnEngine /ServiceInstall gave " + std::to_string(code));
  return 0;
}
