/*
 * Drives the file helpers and the deferred file operations against real files in a temporary
 * folder, checking both the returned code and what is left on disk. A result of 0 means the call
 * did its work, and each kind of failure has its own number that callers can tell apart. Two tests
 * cover the text form of object names, in which a backslash separates a container file from the
 * member inside it. The deferred operations go through a list file: add calls append records, and
 * a later run carries them out and empties the list. Steps within a test build on the files left
 * by earlier steps, so their order matters.
 */
#include "core/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/pending_file_ops.h"
#include "platform/win/event_log.h"
#include "platform/win/tests/test_support.h"

namespace {

using plat_test::readText;
using plat_test::TempDir;
using plat_test::writeText;

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

TEST(FileIo, ReadAndCopyPartCodes) {
  TempDir dir;
  std::string f = dir.file("ten");
  writeText(f, "0123456789");
  int fd = ::open(f.c_str(), O_RDONLY);
  char buf[16];
  // The file holds 10 bytes and 16 are asked for. With no count pointer the caller could not learn
  // of the short read, so it is an error; with a pointer the same read succeeds and reports 10.
  EXPECT_EQ(aReadFile(fd, buf, 16, nullptr), 30u);
  ::lseek(fd, 0, SEEK_SET);
  u32 count = 0;
  EXPECT_EQ(aReadFile(fd, buf, 16, &count), 0u);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(aReadFile(-1, buf, 4, nullptr), 6u);
  ::close(fd);
  int full = ::open("/dev/full", O_WRONLY);
  // Where /dev/full cannot be opened the check is skipped. On Linux each write to that device
  // fails for lack of space.
  if (full >= 0) {
    EXPECT_EQ(aWriteFile(full, "x", 1), 112u);
    ::close(full);
  }

  std::string big(5000, '\0');
  // The pattern repeats every 256 bytes and a 2000-byte piece is no multiple of that, so a piece
  // that is repeated or out of place shows in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string src = dir.file("src"), dst = dir.file("dst");
  writeText(src, big);
  int s = ::open(src.c_str(), O_RDONLY), t = ::open(dst.c_str(), O_WRONLY | O_CREAT, 0600);
  ::lseek(s, 100, SEEK_SET);
  EXPECT_EQ(aCopyPartOfFile(t, s, 4500), 0u);  // three pieces: 2000, 2000, 500
  EXPECT_EQ(aCopyPartOfFile(t, s, 0), 0u);
  // 5000 bytes less the 100 skipped and the 4500 copied leaves 400, so asking for 401 runs into
  // the end of the source.
  EXPECT_EQ(aCopyPartOfFile(t, s, 401), 30u);  // only 400 left
  ::close(s);
  ::close(t);
  // Compares just the first 4500 bytes, because the failed copy may have written part of its data
  // after them.
  EXPECT_EQ(readText(dst).substr(0, 4500), big.substr(100, 4500));
}

TEST(FileOps, CopyDeleteBackupAndDefragment) {
  TempDir dir;
  std::string a = dir.file("a.dat"), b = dir.file("b.dat");
  writeText(a, "new");
  writeText(b, "old");
  ::chmod(b.c_str(), 0444);
  // With the last argument true an existing target is refused and keeps its content; the same flag
  // is accepted further down, where c.dat does not exist yet.
  EXPECT_EQ(aCopyFile(a.c_str(), b.c_str(), true), 80u);
  EXPECT_EQ(readText(b), "old");
  EXPECT_EQ(aCopyFile(a.c_str(), b.c_str(), false), 0u);  // read-only target made writable
  EXPECT_EQ(readText(b), "new");
  EXPECT_EQ(aCopyFile(dir.file("none").c_str(), b.c_str(), false), 2u);
  EXPECT_EQ(aCopyFile(a.c_str(), dir.file("c.dat").c_str(), true), 0u);

  // The backup lies beside the file with the extension swapped, so a.dat gives a.ori.
  EXPECT_EQ(aBackupFile(a.c_str()), 0u);
  EXPECT_EQ(readText(dir.file("a.ori")), "new");
  EXPECT_EQ(aBackupFile(dir.file("none.dat").c_str()), 2u);

  // The second argument is the extension of a working copy, here a.tmp, which must be gone
  // afterwards while the content stays the same.
  EXPECT_EQ(aDefragmentFile(a.c_str(), "tmp"), 0u);
  EXPECT_EQ(readText(a), "new");
  EXPECT_FALSE(exists(dir.file("a.tmp")));

  // Deleting a file that is not there counts as success with these flags.
  EXPECT_EQ(aDeleteFile(dir.file("none").c_str(), true, false), 0u);
  EXPECT_EQ(aDeleteFile(a.c_str(), true, false), 0u);
  EXPECT_FALSE(aExistArea(a.c_str()));
  EXPECT_TRUE(aExistArea(dir.path().c_str()));

  // The name is changed in place, so it has to be a writable array. Colon, backslash and slash
  // each become one underscore and dots stay, which keeps the length unchanged.
  char name[] = "C:\\dir\\fil.x";  // 12 characters
  EXPECT_EQ(aMangleFileName(name), 12u);
  EXPECT_STREQ(name, "C__dir_fil.x");
  char slashes[] = "../a/b";
  EXPECT_EQ(aMangleFileName(slashes), 6u);
  EXPECT_STREQ(slashes, ".._a_b");
}

// The new content goes by way of a sibling with the first extension, and the previous content ends
// up under the second. Both names are formed by swapping the extension, so a target without a dot
// is refused with 87, while a missing folder gives 2.
TEST(FileOps, UpdateKeepsABackupAndLeavesNoNewFile) {
  TempDir dir;
  std::string t = dir.file("users.dat");
  EXPECT_EQ(aUpdateFile("v1", 2, t.c_str(), "new", "ori"), 0u);  // no target yet: no backup
  EXPECT_EQ(readText(t), "v1");
  EXPECT_FALSE(exists(dir.file("users.ori")));
  // A stale users.new must neither block the next update nor get into its result.
  writeText(dir.file("users.new"), "leftover of a crash");
  EXPECT_EQ(aUpdateFile("v2", 2, t.c_str(), "new", "ori"), 0u);
  EXPECT_EQ(readText(t), "v2");
  EXPECT_EQ(readText(dir.file("users.ori")), "v1");
  EXPECT_FALSE(exists(dir.file("users.new")));
  EXPECT_EQ(aUpdateFile("v3", 2, dir.file("nodot").c_str(), "new", "ori"), 87u);
  EXPECT_EQ(aUpdateFile("v3", 2, dir.file("no/such.dat").c_str(), "new", "ori"), 2u);
}

TEST(FileOps, WipeZeroesEveryByte) {
  TempDir dir;
  // Covers the empty file, very small sizes and one of 70000 bytes. The mode 0400 set on each
  // shows that a read-only file is wiped too.
  for (size_t size : {0u, 1u, 2u, 3u, 70000u}) {
    std::string f = dir.file("w" + std::to_string(size));
    writeText(f, std::string(size, 'V'));
    ::chmod(f.c_str(), 0400);
    EXPECT_EQ(aWipeFile(f.c_str(), false), 0u) << size;
    EXPECT_EQ(readText(f), std::string(size, '\0')) << size;
    // With true the file is also cut to length 0; with false, as above, it keeps its length and
    // holds zeros.
    EXPECT_EQ(aWipeFile(f.c_str(), true), 0u);
    EXPECT_EQ(readText(f), "");
  }
  EXPECT_EQ(aWipeFile(dir.file("none").c_str(), false), 2u);
}

TEST(FileOps, DeletePathKeepsSubfolders) {
  TempDir dir;
  std::string d = dir.file("d");
  ::mkdir(d.c_str(), 0700);
  writeText(d + "/x", "1");
  writeText(d + "/y", "2");
  ::mkdir((d + "/sub").c_str(), 0700);
  // The files go, but the subfolder keeps its parent alive and the call reports 145. Once the
  // subfolder is removed, the same call deletes the folder as well and gives 0.
  EXPECT_EQ(aDeletePath(d.c_str()), 145u);
  EXPECT_FALSE(exists(d + "/x"));
  EXPECT_TRUE(exists(d + "/sub"));
  ::rmdir((d + "/sub").c_str());
  writeText(d + "/z", "3");
  EXPECT_EQ(aDeletePath(d.c_str()), 0u);
  EXPECT_FALSE(exists(d));
}

TEST(FileOps, FindRealBaseFile) {
  TempDir dir;
  std::string zip = dir.file("a.zip");
  writeText(zip, "PK");
  ::mkdir(dir.file("odd\\name").c_str(), 0700);
  writeText(dir.file("odd\\name/in.zip"), "PK");
  // A decoy: a file whose name is a.zip's member's name. The text tells them apart.
  writeText(zip + "\\m.com", "MZ");
  // Offset -1 says the whole name is a file on disk, so its backslash is doubled. The decoy's text
  // is therefore one character longer than its path.
  const std::string decoy = qn::objectNameText(zip + "\\m.com", -1);
  struct Case {
    std::string path;
    u32 rc;
    // Length of the leading part of the text that names the real file, counted in the text with
    // its doubled backslashes; ~0u when no file is found.
    u32 length;
  } cases[] = {
      {zip + "\\dir\\x.com", 0, static_cast<u32>(zip.size())},
      {zip, 0, static_cast<u32>(zip.size())},
      {dir.path(), 2, ~0u},
      {dir.path() + "\\x", 2, ~0u},
      {dir.file("none.zip\\x"), 2, ~0u},
      // A backslash that belongs to a real name is doubled in the text and stays part of it.
      {dir.file("odd\\\\name/in.zip\\m"), 0,
       static_cast<u32>(dir.file("odd\\\\name/in.zip").size())},
      {zip + "\\m.com", 0, static_cast<u32>(zip.size())},
      {decoy, 0, static_cast<u32>(decoy.size())},
      {decoy + "\\x", 0, static_cast<u32>(decoy.size())},
  };
  for (auto& c : cases) {
    // Starting from 0 shows that the length is set on failure too, since those cases expect ~0u.
    u32 len = 0;
    EXPECT_EQ(aFindRealBaseFile(c.path.c_str(), &len), c.rc) << c.path;
    EXPECT_EQ(len, c.length) << c.path;
  }
}

// Names as text: a name whose path holds no backslash is its own text; a path's backslashes are
// doubled, and the first single one begins the member part, whatever that part holds.
TEST(FileOps, ObjectNameTextKeepsTheMemberBoundary) {
  struct Case {
    std::string name;
    // Index in the name, not in the text, of the backslash that begins the member part, or -1 for
    // none. In /d/x\y.zip\b.com it is 10, although doubling the first backslash moves the
    // separator to 11 in the text.
    i32 memberOffset;
    std::string text;
  } cases[] = {
      {"/d/a.com", -1, "/d/a.com"},
      {"/d/a.zip\\dir\\x.com", 8, "/d/a.zip\\dir\\x.com"},
      {"/d/a.zip\\?\?>3_17??\\in\\\\x", 8, "/d/a.zip\\?\?>3_17??\\in\\\\x"},
      {"/d/real.zip\\b.com", -1, "/d/real.zip\\\\b.com"},
      {"/d/x\\y.zip\\b.com", 10, "/d/x\\\\y.zip\\b.com"},
      {"/d/end\\", -1, "/d/end\\\\"},
      {"/d/end\\\\m", 7, "/d/end\\\\\\m"},
      {"/d/a.zip\\", 8, "/d/a.zip\\"},
      {"*MAPI\\profile\\store", -1, "*MAPI\\profile\\store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qn::objectNameText(c.name, c.memberOffset), c.text);
    // Parsing must undo the conversion exactly, including the offset. The *MAPI name passes
    // through both ways with its backslashes single.
    const qn::ObjectName back = qn::parseObjectNameText(c.text);
    EXPECT_EQ(back.name, c.name);
    EXPECT_EQ(back.memberOffset, c.memberOffset);
  }
}

TEST(FileOps, InsertToIniFile) {
  TempDir dir;
  std::string f = dir.file("wininit.ini");
  EXPECT_EQ(aInsertToIniFile(f.c_str(), "[rename]", "nul=/A/b\r\n"), 0u);
  EXPECT_EQ(readText(f), "\r\n[rename]\r\nnul=/A/b\r\n");
  // The section is found whatever its case, and the new line goes directly below the header, ahead
  // of older entries.
  EXPECT_EQ(aInsertToIniFile(f.c_str(), "[RENAME]", "/T=/S\r\n"), 0u);
  EXPECT_EQ(readText(f), "\r\n[rename]\r\n/T=/S\r\nnul=/A/b\r\n");
  // Here the header is the last line and has no line end, so one must be added before the entry.
  writeText(f, "[other]\r\nk=v\r\n[rename]");
  EXPECT_EQ(aInsertToIniFile(f.c_str(), "[rename]", "x=y\r\n"), 0u);
  EXPECT_EQ(readText(f), "[other]\r\nk=v\r\n[rename]\r\nx=y\r\n");
}

TEST(FileOps, PendingOperationsRunAtTheNextStart) {
  TempDir dir;
  std::string list = dir.file("PendingFileOps.dat");
  EXPECT_EQ(aRenameOnReboot("", "x"), 87u);
  EXPECT_EQ(aRenameOnReboot("x", nullptr), 87u);
  std::string src = dir.file("src"), dst = dir.file("dst"), gone = dir.file("gone");
  writeText(src, "S");
  writeText(dst, "D");
  writeText(gone, "G");
  // The target comes before the source in this call. Unlike a pending move, a pending rename
  // replaces an existing target.
  ASSERT_EQ(qn::addPendingRename(list, dst, src), 0u);
  ASSERT_EQ(qn::addPendingDelete(list, gone), 0u);
  // A record for a file that does not exist must not make the run fail.
  ASSERT_EQ(qn::addPendingDelete(list, dir.file("never")), 0u);
  EXPECT_TRUE(exists(gone));
  EXPECT_EQ(qn::runPendingFileOps(list), 0u);
  EXPECT_EQ(readText(dst), "S");
  EXPECT_FALSE(exists(src));
  EXPECT_FALSE(exists(gone));
  EXPECT_EQ(readText(list), "");
  EXPECT_EQ(qn::runPendingFileOps(dir.file("none.dat")), 0u);

  // A move never replaces what lies at its target by then; a free target takes it.
  writeText(src, "S2");
  ASSERT_EQ(qn::addPendingMove(list, dst, src), 0u);
  EXPECT_EQ(qn::runPendingFileOps(list), 80u);
  EXPECT_EQ(readText(dst), "S");
  EXPECT_EQ(readText(src), "S2");
  ASSERT_EQ(qn::addPendingMove(list, dir.file("free"), src), 0u);
  // A result of 0 also shows that the refused move did not stay in the list, as it would have
  // failed with 80 again.
  EXPECT_EQ(qn::runPendingFileOps(list), 0u);
  EXPECT_EQ(readText(dir.file("free")), "S2");

  // A list that others may write is not carried out.
  writeText(gone, "G");
  ASSERT_EQ(qn::addPendingDelete(list, gone), 0u);
  ::chmod(list.c_str(), 0666);
  EXPECT_EQ(qn::runPendingFileOps(list), 5u);
  EXPECT_TRUE(exists(gone));
  // A damaged list: what can be read is done, the rest gives 13, the list is emptied.
  ::chmod(list.c_str(), 0600);
  // Fields end in a zero byte, so the literals are given with their lengths. The D record is
  // complete, and the X after it is no known operation.
  writeText(list, std::string("D\0", 2) + gone + std::string("\0X\0", 3));
  EXPECT_EQ(qn::runPendingFileOps(list), 13u);
  EXPECT_FALSE(exists(gone));

  // Records that carry the identity of the file they were decided on act only on that file; a
  // file put in its place since is left. An identity field that does not read is a damaged list.
  std::string kept = dir.file("kept"), swapped = dir.file("swapped");
  writeText(kept, "K");
  writeText(swapped, "old");
  auto identity = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const FileIdentity id = fileIdentityOf(fd);
    ::close(fd);
    return id;
  };
  ASSERT_EQ(qn::addPendingDelete(list, kept, identity(kept)), 0u);
  ASSERT_EQ(qn::addPendingDelete(list, swapped, identity(swapped)), 0u);
  writeText(src, "S3 as found");
  ASSERT_EQ(qn::addPendingMove(list, dir.file("moved"), src, identity(src)), 0u);
  writeText(swapped + ".new", "new");
  // Renaming over the name puts a different file there, while the record still holds the identity
  // of the old one.
  ASSERT_EQ(::rename((swapped + ".new").c_str(), swapped.c_str()), 0);
  writeText(src, "S3");  // written since: no longer the file the move was decided on
  int said = 0;
  plat::setEventSink([&](std::string_view, plat::EventSeverity, std::string_view) { ++said; });
  // Skipping a record whose file has changed is no error. It is reported as an event instead, one
  // for the swapped file and one for the move.
  EXPECT_EQ(qn::runPendingFileOps(list), 0u);
  // The sink refers to a local variable, so it is removed before that goes out of scope.
  plat::setEventSink({});
  EXPECT_FALSE(exists(kept));
  EXPECT_EQ(readText(swapped), "new");
  EXPECT_FALSE(exists(dir.file("moved")));
  EXPECT_EQ(said, 2);
  // The x stands where the identity needs a number. The literal is split so that the zero escape
  // does not take in the digit 1; its 11 bytes are the zero, nine characters and the closing zero.
  writeText(list, std::string("DI\0", 3) + swapped +
                      std::string("\0"
                                  "1:2:x:4.5\0",
                                  11));
  EXPECT_EQ(qn::runPendingFileOps(list), 13u);
  EXPECT_TRUE(exists(swapped));

  // A move's target folder reached through a link (one put on the way since) takes nothing.
  const std::string linked = dir.file("linked");
  writeText(linked, "L");
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("via").c_str()), 0);
  writeText(list, "");
  // The identity is that of the current file, so the refusal can come only from the linked folder.
  ASSERT_EQ(qn::addPendingMove(list, dir.file("via") + "/landed", linked, identity(linked)), 0u);
  EXPECT_EQ(qn::runPendingFileOps(list), 5u);
  EXPECT_EQ(readText(linked), "L");
  EXPECT_FALSE(exists(dir.file("real") + "/landed"));
}

}  // namespace
