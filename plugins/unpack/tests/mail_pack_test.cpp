// The mail pack through the module's exports, on messages made by Python's email package, mpack
// and uuencode; extraction compared with munpack and uudecode.
#include <gtest/gtest.h>

#include "plugins/unpack/tests/unpack_test_env.h"

namespace unpacktest {
namespace {

// Outside programs build the messages, and munpack decodes the same files, so the expected bytes
// do not come from the code under test. The tests need python3, mpack, munpack, uuencode and
// uudecode on the machine.
class MailPack : public UnpackEnv {
 protected:
  void SetUp() override {
    UnpackEnv::SetUp();
    start(0x4000);
  }
  void makeMessages(const std::string& zip = "") {
    int st = -1;
    run("/usr/bin/python3 " + sourceDir() + "/plugins/unpack/tests/make_messages.py " + data("") +
            " " + zip,
        &st);
    // A failed ASSERT returns from this helper only. The calling test goes on and then fails at
    // its own listing checks, so look at the first failure in the log.
    ASSERT_EQ(st, 0);
  }
  // What munpack makes of the message's parts, by file name.
  std::string munpacked(const std::string& message, const std::string& file) {
    const std::string dir = data("munpack");
    // The directory is emptied for each message, since a part1 or data.bin left by an earlier call
    // could pass for this message's result. The exit status of munpack is not looked at; callers
    // notice a failure when they compare the bytes.
    fs::remove_all(dir);
    fs::create_directories(dir);
    run("cd " + dir + " && munpack -q -C " + dir + " " + message);
    return readBytes(dir + "/" + file);
  }
};

TEST_F(MailPack, PythonMessagesExtractAsMunpackDoes) {
  makeMessages();
  struct Case {
    const char* message;
    const char* memberSuffix;
    const char* munpackName;
  } cases[] = {
      {"octet.eml", "\\BadName", "part1"},
      {"qp.eml", "\\NOTES.TXT", "notes.txt"},
      {"crlf.eml", "\\DATA.BIN", "data.bin"},
  };
  for (const Case& c : cases) {
    Listing l;
    ASSERT_EQ(list(data(c.message), l), 0u) << c.message;
    ASSERT_EQ(l.members.size(), 1u) << c.message;
    const Member& m = l.members[0];
    EXPECT_EQ(m.packId, 18u);
    EXPECT_EQ(m.container, data(c.message));
    // The file name is the piece after the last backslash. The table needs two names per message
    // because the pack lists NOTES.TXT where munpack writes notes.txt, and BadName where munpack
    // writes part1.
    EXPECT_TRUE(m.name.rfind("??", 0) == 0 && m.name.ends_with(c.memberSuffix)) << m.name;
    std::string bytes;
    ASSERT_EQ(extract(m, bytes), 0u) << c.message;
    const std::string expected = munpacked(data(c.message), c.munpackName);
    // Without this check, a munpack that wrote nothing could match an extraction that gave
    // nothing.
    ASSERT_FALSE(expected.empty()) << c.message;
    EXPECT_EQ(bytes, expected) << c.message;
  }
}

TEST_F(MailPack, MpackAndUuencodeMessages) {
  std::string payload;
  // 13 is odd, so i * 13 modulo 256 runs through all 256 byte values before it repeats (i = 20
  // gives 260, stored as 4). The payload thus holds zero bytes, line breaks and bytes above 127.
  for (int i = 0; i < 3000; ++i) payload.push_back(static_cast<char>(i * 13));
  writeBytes(data("payload.bin"), payload);
  int st = -1;
  run("cd " + data("") + " && mpack -s test -o mpack.eml payload.bin", &st);
  ASSERT_EQ(st, 0);
  // The headers end in CR LF while uuencode ends its lines in LF alone, so this message mixes
  // both. It has no Content-Type, and the member is found by its "begin" line, which carries the
  // name prog.exe.
  run("cd " + data("") +
          " && (printf 'From: a@b\\r\\nSubject: uu\\r\\n\\r\\nHello\\r\\n'; "
          "uuencode payload.bin prog.exe) > uu.eml",
      &st);
  ASSERT_EQ(st, 0);

  Listing l;
  ASSERT_EQ(list(data("mpack.eml"), l), 0u);
  ASSERT_EQ(l.members.size(), 1u);
  std::string bytes;
  ASSERT_EQ(extract(l.members[0], bytes), 0u);
  EXPECT_EQ(bytes, payload);

  Listing u;
  ASSERT_EQ(list(data("uu.eml"), u), 0u);
  ASSERT_EQ(u.members.size(), 1u);
  EXPECT_TRUE(u.members[0].name.ends_with("_??\\prog.exe")) << u.members[0].name;
  ASSERT_EQ(extract(u.members[0], bytes), 0u);
  run("cd " + data("") + " && uudecode -o uudecoded.bin uu.eml");
  EXPECT_EQ(bytes, readBytes(data("uudecoded.bin")));
  // Comparing with the payload as well rules out that both decoders make the same mistake.
  EXPECT_EQ(bytes, payload);
}

TEST_F(MailPack, DeleteBlanksInPlace) {
  std::string body(100 - 2, 'Q');  // 98 base64 characters and the CR LF before the boundary
  const std::string text =
      "From: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: application/x\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      body + "\r\n--b--\r\n";
  writeBytes(data("m.eml"), text);
  Listing l;
  ASSERT_EQ(list(data("m.eml"), l), 0u);
  ASSERT_EQ(l.members.size(), 1u);
  // Deleting overwrites the part's 98 encoded bytes and moves nothing: 6 bytes of "AA==" with its
  // line break, then 92 bytes of blanking. The line break before the boundary is outside the part
  // and has to survive, or the boundary would no longer start a line.
  ASSERT_EQ(remove(l.members[0]), 0u);
  const std::string after = readBytes(data("m.eml"));
  ASSERT_EQ(after.size(), text.size());
  const size_t start = text.find("QQQ");
  EXPECT_EQ(after.substr(0, start), text.substr(0, start));
  EXPECT_EQ(after.substr(start, 6), "AA==\r\n");
  // 92 blanking bytes: the first line break at their columns 78 and 79.
  EXPECT_EQ(after.substr(start + 6, 78), std::string(78, ' '));
  // 6 stub bytes and 78 blanks put this break at offset 84; another 12 blanks then reach offset
  // 98, where the untouched tail begins.
  EXPECT_EQ(after.substr(start + 84, 2), "\r\n");
  EXPECT_EQ(after.substr(start + 98), "\r\n--b--\r\n");
  // The listing stays the same; the member now decodes to one zero byte.
  Listing again;
  // "AA==" is base64 for a single zero byte, and a line with an equals sign ends the data, so the
  // blanks after it add nothing.
  ASSERT_EQ(list(data("m.eml"), again), 0u);
  std::string bytes;
  ASSERT_EQ(extract(again.members[0], bytes), 0u);
  EXPECT_EQ(bytes, std::string(1, '\0'));
}

TEST_F(MailPack, StaleAndUnsupportedMembers) {
  makeMessages();
  Listing l;
  ASSERT_EQ(list(data("qp.eml"), l), 0u);
  ASSERT_EQ(l.members.size(), 1u);
  const std::string before = readBytes(data("qp.eml"));
  // A quoted-printable part cannot be repacked; the file stays as it was.
  EXPECT_EQ(repack(l.members[0], "clean"), 34603u);
  EXPECT_EQ(readBytes(data("qp.eml")), before);
  // One byte more and every member name is stale.
  writeBytes(data("qp.eml"), before + "\n");
  std::string bytes;
  EXPECT_EQ(extract(l.members[0], bytes), 1006u);
  EXPECT_EQ(remove(l.members[0]), 1006u);
  EXPECT_EQ(repack(l.members[0], "x"), 1006u);
  // No extraction succeeds in this test, so an out.bin here would have been left by a refused
  // call.
  EXPECT_FALSE(fs::exists(root_ / "out.bin"));
}

TEST_F(MailPack, RepairWritesOnceOrNotAtAll) {
  makeMessages();
  Listing l;
  ASSERT_EQ(list(data("crlf.eml"), l), 0u);
  ASSERT_EQ(l.members.size(), 1u);
  const std::string before = readBytes(data("crlf.eml"));
  // Larger than the part's encoded text: refused, nothing written.
  EXPECT_EQ(repack(l.members[0], std::string(6000, 'x')), 34604u);
  EXPECT_EQ(readBytes(data("crlf.eml")), before);
  // These 1014 bytes take 1352 characters at four for every three bytes, before line breaks. The
  // 6000 bytes refused above would take 8000.
  const std::string cleaned = "cleaned file\r\n" + std::string(1000, 'c');
  ASSERT_EQ(repack(l.members[0], cleaned), 0u);
  const std::string after = readBytes(data("crlf.eml"));
  // The size must not change: the member from the first listing is used again below, and a message
  // of another size makes it stale.
  EXPECT_EQ(after.size(), before.size());
  std::string bytes;
  ASSERT_EQ(extract(l.members[0], bytes), 0u);
  EXPECT_EQ(bytes, cleaned);
  // An independent decoder must also stop at the end of the new data and ignore what fills the
  // rest of the old part.
  EXPECT_EQ(munpacked(data("crlf.eml"), "data.bin"), cleaned);
}

TEST_F(MailPack, UuencodedPartsAreRepairedAndDeleted) {
  const std::string head =
      "From: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: application/x\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n";
  std::string block = "begin 644 v.com\r\n";
  // "M" is the count 45 (77 - 32), and 45 bytes take 60 characters. Six such lines make the block
  // 403 bytes long, with ample room for both the repaired text and the stub for deletion.
  for (int i = 0; i < 6; ++i) block += "M" + std::string(60, '!') + "\r\n";
  block += "`\r\nend\r\n";
  const std::string text = head + block + "--b--\r\n";
  writeBytes(data("u.eml"), text);
  Listing l;
  ASSERT_EQ(list(data("u.eml"), l), 0u);
  ASSERT_EQ(l.members.size(), 1u);
  ASSERT_EQ(repack(l.members[0], "tiny clean"), 0u);
  std::string bytes;
  ASSERT_EQ(extract(l.members[0], bytes), 0u);
  EXPECT_EQ(bytes, "tiny clean");
  ASSERT_EQ(remove(l.members[0]), 0u);
  const std::string after = readBytes(data("u.eml"));
  ASSERT_EQ(after.size(), text.size());
  // The stub is 28 bytes long, counting line breaks: 13 for the begin line, 7 and 3 for the two
  // lines after it, and 5 for "end".
  EXPECT_EQ(after.substr(head.size(), 28), "begin 600 x\r\n!`P``\r\n'\r\nend\r\n");
  // A body shorter than the stub is left alone.
  const std::string shortText = head + "begin\r\n--b--\r\n";
  writeBytes(data("s.eml"), shortText);
  Listing s;
  ASSERT_EQ(list(data("s.eml"), s), 0u);
  EXPECT_EQ(remove(s.members[0]), 34604u);
  EXPECT_EQ(readBytes(data("s.eml")), shortText);
}

}  // namespace
}  // namespace unpacktest
