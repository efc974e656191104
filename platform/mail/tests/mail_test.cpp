/*
 * Checks which addresses and header texts are refused, how a relay setting becomes a URL, how the
 * mail program's arguments are built and which login file counts. The relay case needs only a
 * local port that refuses connections, and no mail program is expected to start. The last case
 * points HOME at a temporary directory while it runs, which the whole process sees.
 */
#include "platform/mail/mail.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/win/tests/test_support.h"
#include "platform/win/win_error.h"

namespace plat {
namespace {

TEST(MailAddress, OnlyPlainAddressesPass) {
  for (const char* ok : {"support@example.com", "first.last+tag@sub.example.org"}) {
    EXPECT_TRUE(mailAddressValid(ok)) << ok;
  }
  // Among these are line breaks that would start a new header, '?' and '&' that would add mailto:
  // parameters, and a leading '-' that a command could take as an option.
  for (const char* bad :
       {"", "no-at", "@example.com", "a@", "a@b@c", "a b@c", "a@b\r\nBcc: x@y", "a@b?cc=x@y",
        "a@b&body=x", "a%40b@c", "-oProxyCommand@x", "\"a\"@b", "a@b,c@d", "<a@b>"}) {
    EXPECT_FALSE(mailAddressValid(bad)) << bad;
  }
  EXPECT_TRUE(mailHeaderTextValid("Quarn32 Bug report"));
  EXPECT_FALSE(mailHeaderTextValid("x\r\nBcc: y@z"));
}

TEST(SmtpRelaySetting, ParsesIntoSafeUrls) {
  // A bare host gains smtp and port 25, while smtps without a port gains 465. The
  // 127.0.0.1.evil.example row shows that loopback must be judged on the whole host: a prefix
  // match would waive TLS for a remote relay.
  struct Case {
    const char* text;
    const char* url;  // null: refused
    bool loopback;
  } cases[] = {
      {"mail.example.com", "smtp://mail.example.com:25", false},
      {"mail.example.com:587", "smtp://mail.example.com:587", false},
      {"smtps://mail.example.com", "smtps://mail.example.com:465", false},
      {"SMTP://127.0.0.1:2525/", "smtp://127.0.0.1:2525", true},
      {"localhost:25", "smtp://localhost:25", true},
      {"[::1]:2525", "smtp://[::1]:2525", true},
      {"127.0.0.1.evil.example", "smtp://127.0.0.1.evil.example:25", false},
      {"http://mail.example.com", nullptr, false},
      {"mail.example.com:0", nullptr, false},
      {"mail.example.com:99999", nullptr, false},
      {"mail.example.com:25/path", nullptr, false},
      {"user:pw@mail.example.com", nullptr, false},
      {"-mail", nullptr, false},
      {"[::1", nullptr, false},
      {"", nullptr, false},
  };
  for (const Case& c : cases) {
    SmtpRelay r;
    EXPECT_EQ(parseSmtpRelay(c.text, r), c.url != nullptr) << c.text;
    if (c.url) {
      EXPECT_EQ(r.url, c.url);
      EXPECT_EQ(r.loopback, c.loopback) << c.text;
    }
  }
}

// libcurl and the many libraries behind it weigh on every program's start: it is loaded by the
// first mail sent through a relay (here one that refuses the connection), not linked.
TEST(SmtpRelaySetting, LibcurlIsLoadedOnlyForAMailThroughARelay) {
  auto curlMapped = [] { return plat_test::libraryMapped("libcurl"); };
  // Holds only while nothing earlier in this process has loaded libcurl, so a test that sends
  // through a relay must not run before this one.
  EXPECT_FALSE(curlMapped());
  SmtpRelay relay;
  ASSERT_TRUE(parseSmtpRelay("127.0.0.1:1", relay));
  MailMessage m;
  m.from = "av@example.org";
  m.to = "ops@example.org";
  m.subject = "test";
  SmtpOptions options;
  options.connectSeconds = 30;
  std::string error;
  EXPECT_EQ(sendSmtp(relay, m, options, error), kErrGenFailure);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(curlMapped());
}

TEST(MailClient, EveryTextIsOneArgument) {
  MailMessage m;
  m.to = "support@example.com";
  m.subject = "Quarn32 Bug report";
  m.attachments = {"/tmp/a b/it's \"x\".zip"};
  EXPECT_EQ(mailClientArgv(m),
            (std::vector<std::string>{"xdg-email", "--subject", "Quarn32 Bug report", "--attach",
                                      "/tmp/a b/it's \"x\".zip", "support@example.com"}));
  std::string error;
  m.to = "a@b?attach=/etc/shadow";
  EXPECT_EQ(openInMailClient(m, 0, error), kErrInvalidParameter);
}

TEST(Netrc, OnlyAPrivateFileOfThisAccountCounts) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/qn_netrcXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string home = tmpl, netrc = home + "/.netrc";
  const char* oldHome = std::getenv("HOME");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(userNetrcFile(), "");  // none
  std::ofstream(home + "/real") << "machine relay login u password p\n";
  // The target gets mode 0600 next, so the link itself is the only reason left to refuse it.
  fs::create_symlink(home + "/real", netrc);
  ::chmod((home + "/real").c_str(), 0600);
  EXPECT_EQ(userNetrcFile(), "");  // a link
  // Removes the link and leaves its target, which is then copied to make a regular file.
  fs::remove(netrc);
  fs::copy_file(home + "/real", netrc);
  ::chmod(netrc.c_str(), 0644);
  EXPECT_EQ(userNetrcFile(), "");  // others may read it
  ::chmod(netrc.c_str(), 0600);
  EXPECT_EQ(userNetrcFile(), netrc);
  if (oldHome) ::setenv("HOME", saved.c_str(), 1);
  fs::remove_all(home);
}

}  // namespace
}  // namespace plat
