// QnScan32's actions on members of archives against a QnEngine in a private root: thousands of
// members, nested archives, members stored as they are.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tests/scratch_dir.h"
#include "tools/cmdscan/tests/e2e/run_program.h"

namespace fs = std::filesystem;

namespace {

using scantest::contains;
using scantest::Result;
using scantest::runProgram;

// Counts how often a file of the watched folder took the name `name` by a rename: each rewrite of
// an archive puts the new one in place so.
class RenameCounter {
 public:
  explicit RenameCounter(const std::string& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO), 0);
  }
  ~RenameCounter() { ::close(fd_); }
  int count(const std::string& name) {
    int found = 0;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        EXPECT_FALSE(e->mask & IN_Q_OVERFLOW);
        if (e->len && name == e->name) ++found;
        at += sizeof(inotify_event) + e->len;
      }
    }
    return found;
  }

 private:
  int fd_;
};

class Scan32Members : public scantest::EngineRun {
 protected:
  Scan32Members() : EngineRun("qnmembers") {}
};

// Infected members are acted on once the scan is done with their archive (the server puts the
// actions off while it reads it and then carries them all out in one rewrite), or said not done:
// the clean members stay, what the summary and the exit code tell is what the archive holds
// afterwards.
// The largest archive: 2,000 infected members where the programs run at full speed; a tenth of
// them in a sanitizer build, which runs each rewrite about ten times slower.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QN_MEMBERS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QN_MEMBERS_ASAN 1
#endif
#ifdef QN_MEMBERS_ASAN
constexpr int kManyMembers = 200;
#else
constexpr int kManyMembers = 2000;
#endif

TEST_F(Scan32Members, MemberActionsAreDoneOrSaidUndone) {
  const std::string script = qntest::sourceDir() + "/tools/cmdscan/tests/e2e/member_zips.py";
  struct Case {
    const char* option;
    int infected;
    bool nested;
    bool stored = false;  // the infected members also match the archives' own bytes
  } cases[] = {
      {"-CD", 3, false},           {"-O", 3, false},       {"-CD", 50, true},    {"-O", 50, true},
      {"-CD", kManyMembers, true}, {"-C", 1, false, true}, {"-C", 1, true, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.infected) +
                 (c.nested ? " nested" : "") + (c.stored ? " stored" : ""));
    const std::string folder = (root_ / ("members" + std::to_string(++n))).string();
    fs::create_directories(folder);
    const std::string zip = folder + "/m.zip";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " make " + zip + " " +
                           std::to_string(c.infected) + (c.nested ? " 1" : " 0") +
                           (c.stored ? " 1" : " 0"))
                              .c_str()),
              0);
    RenameCounter renames(folder);
    const Result r = runProgram({bin_ + "/QnScan32", "-S", "-FAZ", c.option, folder},
                                (root_ / "out.txt").string(), std::chrono::seconds(900));
    const std::string names = qntest::runCapture("/usr/bin/python3 " + script + " list " + zip);
    const auto count = [](const std::string& text, const std::string& part) {
      int found = 0;
      for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
      return found;
    };
    const int left = count(names, ".com");
    EXPECT_TRUE(contains(names, "clean.txt\n")) << names;
    if (c.nested) EXPECT_TRUE(contains(names, "inner.zip/clean.txt\n")) << names;
    // Each member is found once (a container's own match that a member explains is the member's,
    // an inner archive's too), said done once or said left; the summary counts what was done.
    EXPECT_EQ(count(r.out, "infected by"), c.infected) << r.out;
    const bool move = std::string(c.option) == "-O";
    const int done = c.infected - left;
    EXPECT_EQ(count(r.out, move ? ".com  moved to " : ".com  deleted\n"), done) << r.out;
    const size_t line = r.out.find(move ? "\nMoved files:" : "\nActions done:");
    ASSERT_NE(line, std::string::npos) << r.out;
    EXPECT_EQ(std::atoi(r.out.c_str() + r.out.find(':', line) + 1), done) << r.out;
    // All of it in one rewrite of the archive (and of the inner one on the way).
    EXPECT_EQ(renames.count("m.zip"), done ? 1 : 0) << r.out;
    if (left == 0) {
      EXPECT_EQ(r.code, 2) << r.out;
      EXPECT_FALSE(contains(r.out, "left as they were")) << r.out;
    } else {
      EXPECT_EQ(r.code, 3) << r.out;
      EXPECT_TRUE(contains(r.out, "Infected objects left as they were: " + std::to_string(left)))
          << r.out;
    }
  }
}

// A backslash in a file's name is the name's own: a clean file named "m.zip\v0.com" hides no
// member v0.com of m.zip, and an infected "ev\il.com" is deleted or moved itself, beside a file
// "ev" that a guess would take for its container. Such a name is shown with "\\", a member with
// "/"; nothing else is touched.
TEST_F(Scan32Members, BackslashInAFileNameIsNoMemberBoundary) {
  const std::string script = qntest::sourceDir() + "/tools/cmdscan/tests/e2e/member_zips.py";
  const std::string quarantine = (root_ / "rw" / "Quarantine").string();
  for (const char* option : {"", "-CD", "-O"}) {
    SCOPED_TRACE(*option ? option : "scan only");
    const std::string folder = (root_ / ("backslash" + std::string(option))).string();
    fs::create_directories(folder);
    const std::string zip = folder + "/m.zip";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " make " + zip + " 1 0 0").c_str()), 0);
    const std::string decoy = zip + "\\v0.com", infected = folder + "/ev\\il.com";
    qntest::writeFile(decoy, "MZ clean decoy");
    qntest::writeFile(infected, scantest::eicar());
    qntest::writeFile(folder + "/ev", "MZ clean ev");
    std::vector<std::string> args{bin_ + "/QnScan32", "-S", "-FAZ"};
    if (*option) args.push_back(option);
    args.push_back(folder);
    const Result r = runProgram(args, (root_ / "out.txt").string());
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_TRUE(contains(r.out, folder + "/m.zip/v0.com  infected by EICAR-Test-File")) << r.out;
    EXPECT_TRUE(contains(r.out, folder + "/ev\\\\il.com  infected by EICAR-Test-File")) << r.out;
    EXPECT_FALSE(contains(r.out, "m.zip\\\\v0.com")) << r.out;
    EXPECT_FALSE(contains(r.out, folder + "/ev/il.com")) << r.out;
    EXPECT_EQ(qntest::readFile(decoy), "MZ clean decoy");
    EXPECT_EQ(qntest::readFile(folder + "/ev"), "MZ clean ev");
    const std::string names = qntest::runCapture("/usr/bin/python3 " + script + " list " + zip);
    EXPECT_TRUE(contains(names, "clean.txt\n")) << names;
    EXPECT_EQ(contains(names, "v0.com"), !*option) << names;
    EXPECT_EQ(fs::exists(infected), !*option) << r.out;
    if (std::string(option) == "-CD") {
      EXPECT_TRUE(contains(r.out, folder + "/m.zip/v0.com  deleted\n")) << r.out;
      EXPECT_TRUE(contains(r.out, folder + "/ev\\\\il.com  deleted\n")) << r.out;
    }
    if (std::string(option) == "-O") {
      const std::string said = folder + "/ev\\\\il.com  moved to " + quarantine + "/";
      const size_t at = r.out.find(said);
      ASSERT_NE(at, std::string::npos) << r.out;
      const size_t end = r.out.find('\n', at);
      const std::string moved = r.out.substr(at + said.size() - quarantine.size() - 1,
                                             end - (at + said.size() - quarantine.size() - 1));
      EXPECT_EQ(qntest::readFile(moved), scantest::eicar()) << moved;
    }
  }
}

}  // namespace
