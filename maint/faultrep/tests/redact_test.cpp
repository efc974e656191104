#include "maint/faultrep/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ini.h"
#include "engine/tasks/tasks_file.h"

namespace qn::faultrep {
namespace {

TEST(Redact, SecretKeyNames) {
  for (const char* key : {"AdministratorPassword", "SpecialUserPassword", "ProxyPASS", "ApiSecret",
                          "CodeStringKey", "codestring"}) {
    EXPECT_TRUE(isSecretKey(key)) << key;
  }
  for (const char* key : {"Locale", "SupportAddress", "Code", "StringCode", "Pas"}) {
    EXPECT_FALSE(isSecretKey(key)) << key;
  }
}

TEST(Redact, ValuesLoseTheirSecretsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ftp://user:hunter2@ftp.example.com/defs", "ftp://user:***@ftp.example.com/defs"},
      {"http://u:p@ss@proxy:8080", "http://u:***@proxy:8080"},
      {"proxyuser:hunter2@proxy:3128", "proxyuser:***@proxy:3128"},
      {"ftp://user:a/b@host", "ftp://user:***@host"},
      {"ftp://anonymous@host", "ftp://anonymous@host"},
      {"SMTP:admin@example.com;MS:ops@example.com", "SMTP:admin@example.com;MS:ops@example.com"},
      {"DOMAIN:;PASS:c0d3d\rProfile;CURRENT:", "DOMAIN:;PASS:***\rProfile;CURRENT:"},
      {"pass:se;cret\rProfile", "pass:***\rProfile"},
      {"PASS:no-profile-end", "PASS:***"},
      {"C:\\Temp\\", "C:\\Temp\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string v = c.in;
    EXPECT_EQ(redactValue(v), std::string(c.in) != c.out) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
  }
}

TEST(Redact, PlainAndCipheredIniGiveTheSamePlainCopy) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"AdministratorPassword", "Adm1nSecret"},
      {"SpecialUserPassword", "Sp3cialSecret"},
      {"Source", "ftp://upd:Ftp5ecret@updates.example.com/"},
      {"Locale", "1033"},
  };
  std::string plain = "; comment\r\n[Server]\r\n";
  std::string ciphered = "[Encryption]\r\nEnabled=1\r\n";
  std::string hexSection, hexKey, hexValue;
  ASSERT_TRUE(iniEncipher("Server", hexSection));
  ciphered += "[" + hexSection + "]\r\n";
  for (auto& [k, v] : entries) {
    plain += k + "=" + v + "\r\n";
    ASSERT_TRUE(iniEncipher(k, hexKey));
    ASSERT_TRUE(iniEncipher(v, hexValue));
    ciphered += hexKey + "=" + hexValue + "\r\n";
  }
  ciphered += "0011=0022\r\n";  // a damaged entry: left out, and said so

  std::vector<std::string> plainChanges, cipherChanges;
  std::string fromPlain = redactIni(plain, "quarn32.ini", plainChanges);
  std::string fromCiphered = redactIni(ciphered, "quarn32.ini", cipherChanges);
  EXPECT_EQ(fromPlain,
            "[Server]\r\nAdministratorPassword=***\r\nSpecialUserPassword=***\r\n"
            "Source=ftp://upd:***@updates.example.com/\r\nLocale=1033\r\n");
  EXPECT_EQ(fromCiphered, fromPlain);
  EXPECT_EQ(plainChanges.size(), 3u);
  ASSERT_EQ(cipherChanges.size(), 4u);
  EXPECT_EQ(cipherChanges[0], "quarn32.ini: [Server] AdministratorPassword replaced");
  EXPECT_NE(cipherChanges[3].find("left out"), std::string::npos);
}

TEST(Redact, TasksFileKeepsEverythingButTheSecrets) {
  tasks::PropertyBlock a, b;
  a.set("TaskName", "Daily");
  a.set("NetAlert", "SMTP:ops@example.com;PASS:Al3rtSecret\rMail profile");
  a.set("ReportFile", "*");
  b.set("TaskName", "Resident");
  b.set("FtpPassword", "T4skSecret");
  std::vector<u8> image = tasks::buildTasksFile({a, b});

  std::vector<u8> out;
  std::vector<std::string> changes;
  ASSERT_TRUE(redactTasksFile(std::string(image.begin(), image.end()), "orx32c.dat", out, changes));
  std::vector<tasks::PropertyBlock> blocks;
  ASSERT_EQ(tasks::parseTasksFile(out.data(), out.size(), blocks), 0u);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].value("NetAlert"), "SMTP:ops@example.com;PASS:***\rMail profile");
  EXPECT_EQ(blocks[0].value("ReportFile"), "*");
  EXPECT_EQ(blocks[1].value("FtpPassword"), "***");
  EXPECT_EQ(changes.size(), 2u);

  image[20] ^= 0xFF;  // the stamp no longer checks
  EXPECT_FALSE(
      redactTasksFile(std::string(image.begin(), image.end()), "orx32c.dat", out, changes));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qn::faultrep
