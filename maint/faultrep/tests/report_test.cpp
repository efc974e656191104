/*
 * Checks the fault report from end to end: collecting cleaned copies into a private folder,
 * packing them into a zip and mailing that zip to a relay. The fixture builds a product tree in a
 * fresh temporary directory, and each fixture test first runs CollectReportFiles on it, then looks
 * at the ReportSet or hands it to ZipReportFiles or SendReport. A local SMTP sink plays the relay,
 * so what arrives can be unpacked and searched for the strings in kSecrets. Two plain tests cover
 * the host name filter and the choice of mail path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "maint/faultrep/report_files.h"
#include "maint/faultrep/report_mail.h"
#include "maint/faultrep/tests/report_fixture.h"
#include "platform/zipkit/zip_archive.h"

namespace qn::faultrep {
namespace {

using namespace testing;

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = makeTempDir("faultrep");
    // With an empty base_, temp_ would become "/tmp", the system's own directory, so the set-up
    // stops before anything is created.
    ASSERT_FALSE(base_.empty());
    folders_ = std::make_unique<ProductFolders>(base_);
    temp_ = base_ + "/tmp";
    fs::create_directories(temp_);
  }
  void TearDown() override { fs::remove_all(base_); }

  // Reduces paths to a set of file names, so that lists from different folders, or in a different
  // order, can be compared.
  std::set<std::string> names(const std::vector<std::string>& files) {
    std::set<std::string> out;
    for (const auto& f : files) out.insert(fs::path(f).filename().string());
    return out;
  }

  // Everything a report could show a reader: every file of the set, unpacked.
  void expectNoSecret(const std::string& text, const std::string& where) {
    for (const std::string& s : kSecrets)
      EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << where;
  }

  MailSettings smtpSettings(int port) {
    MailSettings s;
    s.address = "support@example.com";
    s.relay = "127.0.0.1:" + std::to_string(port);
    s.hostName = "testhost";
    return s;
  }

  std::string base_, temp_;
  std::unique_ptr<ProductFolders> folders_;
};

TEST_F(ReportTest, CollectsCleanedCopiesInAPrivateFolder) {
  // The log folder's names are taken before and after the run; collecting must neither add a file
  // there nor remove one.
  std::set<std::string> logBefore;
  for (auto& e : fs::directory_iterator(folders_->log)) logBefore.insert(e.path().filename());

  ReportSet set;
  ASSERT_EQ(CollectReportFiles(folders_->sources(temp_), set), 0u);
  // rfind with start 0 matches only at the beginning, so this is a prefix test: the set's folder
  // must lie directly under the given temporary folder.
  EXPECT_EQ(set.folder.rfind(temp_ + "/QnFaultRep.", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::lstat(set.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The order counts here, since a vector is compared. "orx32s.dat" and "lastupd.log" are absent
  // from the list; the info log has to name them instead, with the reason.
  std::vector<std::string> expected = {"orx32c.dat",   "quarn32.ini", "update32.ini",
                                       "lastinit.log", "qninfo.log",  "testhost.txt"};
  std::vector<std::string> got;
  for (const auto& f : set.files) got.push_back(fs::path(f).filename());
  EXPECT_EQ(got, expected);
  for (const auto& f : set.files) {
    // lstat does not follow links, so a symbolic link in place of a copy would fail the
    // regular-file check.
    ASSERT_EQ(::lstat(f.c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    expectNoSecret(readText(f), f);
  }
  EXPECT_EQ(reportFileList(set).find(set.files[0] + "; "), 0u);

  const std::string info = readText(set.folder + kInfoLogName);
  // Every replacement or omission must leave a "Changed=" line, so that a reader of the report can
  // tell altered content from the original.
  for (const char* line : {"RWPath=", "LOGPath=", "OS=Linux,", "OSBuild=", "ServicePack=",
                           "Changed=orx32s.dat: user password digests, left out",
                           "Changed=lastupd.log: cannot be read",
                           "Changed=quarn32.ini: [Server] AdministratorPassword replaced",
                           "Changed=orx32c.dat: task 'Daily' NetAlert replaced",
                           "Changed=lastinit.log: logins in its text replaced"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  }
  const std::string host = readText(set.folder + "testhost.txt");
  for (const char* part :
       {"[os-release]", "[memory]", "[free space]", "[unit quarn32.service]", "[program files]"}) {
    EXPECT_NE(host.find(part), std::string::npos) << part;
  }

  std::set<std::string> logAfter;
  for (auto& e : fs::directory_iterator(folders_->log)) logAfter.insert(e.path().filename());
  EXPECT_EQ(logAfter, logBefore);
}

TEST_F(ReportTest, EmptyFoldersStillGiveAnArchive) {
  ReportSources src = folders_->sources(temp_);
  // Both source folders point at one empty directory. The two files still expected are the ones
  // the collector writes itself.
  src.rw = src.log = base_ + "/empty/";
  fs::create_directories(src.rw);
  ReportSet set;
  ASSERT_EQ(CollectReportFiles(src, set), 0u);
  EXPECT_EQ(names(set.files), (std::set<std::string>{"qninfo.log", "testhost.txt"}));
  // Emptying the list tests the zip step alone: no input files must still give an archive that
  // opens and counts 0 members.
  set.files.clear();
  std::string zip;
  ASSERT_EQ(ZipReportFiles(set, zip), 0u);
  plat::ZipArchive archive;
  ASSERT_EQ(archive.open(zip, false), 0u);
  EXPECT_EQ(archive.count(), 0u);
}

TEST(SafeHostName, KeepsOnlyFileNameCharacters) {
  EXPECT_EQ(safeHostName("build-01.lab"), "build-01.lab");
  // Both slashes and the blank become "_", while dots stay: "../x/y z" turns into ".._x_y_z", a
  // single name without a folder part.
  EXPECT_EQ(safeHostName("../x/y z"), ".._x_y_z");
  // ".." consists of permitted characters but names the parent folder, so it gets the same
  // fallback as an empty name.
  EXPECT_EQ(safeHostName(".."), "computer");
  EXPECT_EQ(safeHostName(""), "computer");
}

TEST_F(ReportTest, ReportReachesTheRelayWithoutSecrets) {
  const std::string maildir = base_ + "/maildir", out = base_ + "/out";
  fs::create_directories(out);
  SmtpSink sink(maildir);
  ASSERT_TRUE(sink.up());

  ReportSet set;
  ASSERT_EQ(CollectReportFiles(folders_->sources(temp_), set), 0u);
  std::string message;
  ASSERT_EQ(
      SendReport(set, smtpSettings(sink.port()), MailPath::kSmtp, "It crashed on start.", message),
      0u)
      << message;
  EXPECT_NE(message.find("sent"), std::string::npos);

  std::vector<std::string> lines = sink.read(out);
  std::vector<std::string> expected = {"subject=Quarn32 Bug report", "to=support@example.com",
                                       "attachment=QnInfo.zip", "body=It crashed on start."};
  EXPECT_EQ(lines, expected);

  const std::string zip = out + "/QnInfo.zip";
  // "-Z1" prints one member name per line, which the getline loop below turns into a set.
  std::string listing = commandOutput({"unzip", "-Z1", zip}, base_ + "/l.txt");
  std::set<std::string> members;
  std::istringstream in(listing);
  for (std::string n; std::getline(in, n);) members.insert(n);
  EXPECT_EQ(members, names(set.files));
  // "-p" writes the unpacked contents of all members; a search of the compressed bytes could miss
  // a secret.
  expectNoSecret(commandOutput({"unzip", "-p", zip}, base_ + "/p.txt"), "the archive");
  // The mail is also searched as it was stored, which covers headers and text outside the
  // attachment.
  for (auto& e : fs::recursive_directory_iterator(maildir)) {
    if (e.is_regular_file()) expectNoSecret(readText(e.path()), e.path());
  }
}

TEST_F(ReportTest, RelayWithStartTlsIsCheckedAgainstItsCertificate) {
  const std::string cert = base_ + "/cert.pem", key = base_ + "/key.pem";
  commandOutput(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
      base_ + "/o.txt");
  ASSERT_TRUE(fs::exists(cert));
  const std::string maildir = base_ + "/maildir", out = base_ + "/out";
  fs::create_directories(out);
  SmtpSink sink(maildir, cert, key);
  ASSERT_TRUE(sink.up());
  ReportSet set;
  ASSERT_EQ(CollectReportFiles(folders_->sources(temp_), set), 0u);

  std::string message;
  MailSettings s = smtpSettings(sink.port());
  EXPECT_NE(SendReport(set, s, MailPath::kSmtp, "", message), 0u);  // not trusted
  // After a failure the message must tell the user where the collected files are; the second send
  // below also depends on them still being there.
  EXPECT_NE(message.find(set.folder), std::string::npos) << message;
  s.caFile = cert;
  ASSERT_EQ(SendReport(set, s, MailPath::kSmtp, "", message), 0u) << message;
  std::vector<std::string> lines = sink.read(out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "attachment=QnInfo.zip"), lines.end());
}

// freePort gives a port number with no sink started on it, so the connection has to fail while the
// set stays complete on disk.
TEST_F(ReportTest, UnreachableRelayKeepsTheFilesAndSaysWhy) {
  ReportSet set;
  ASSERT_EQ(CollectReportFiles(folders_->sources(temp_), set), 0u);
  std::string message;
  EXPECT_NE(SendReport(set, smtpSettings(freePort()), MailPath::kSmtp, "", message), 0u);
  EXPECT_NE(message.find("could not be sent"), std::string::npos) << message;
  EXPECT_NE(message.find(set.folder), std::string::npos) << message;
  for (const auto& f : set.files) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(MailPathChoice, FollowsDisplayRelayAndAddress) {
  struct Case {
    const char* address;
    const char* relay;
    MailPath path;
  } cases[] = {
      {"support@example.com", "smtp.example.com", MailPath::kSmtp},
      {"support@example.com", "gopher://smtp.example.com", MailPath::kNone},
      {"support@example.com", "", MailPath::kNone},
      {"support@example.com?cc=x@y", "smtp.example.com", MailPath::kNone},
      {"a@b\r\nBcc: x@y", "smtp.example.com", MailPath::kNone},
  };
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    MailSettings s;
    s.address = c.address;
    s.relay = c.relay;
    EXPECT_EQ(HasSimpleMapi(s), c.path) << c.address << " " << c.relay;
  }
}

}  // namespace
}  // namespace qn::faultrep
