/*
 * Checks the mail parser on messages held in memory, without the pack's exports. Listing comes
 * first: it reports each member with an offset and a uuencoded flag, and these two values are what
 * extraction and the span search need to find the member again in the same text. Extraction
 * decodes the body into a sink, while a span gives the encoded bytes in place, as needed for
 * overwriting them. The last tests go one level down, to the line reader, and require the same
 * lines whether the bytes come from memory, a file or a file's shared head.
 */
#include "plugins/unpack/mail_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>
#include <vector>

#include "plugins/unpack/line_reader.h"

namespace unpack {
namespace {

// Members reported before a failure are returned too, so a test that cares about the outcome has
// to pass rc and check it.
std::vector<MailMember> members(const std::string& text, u32* rc = nullptr) {
  MemorySource source(text);
  std::vector<MailMember> out;
  const u32 r = listMailMembers(source, [&](const MailMember& m) { out.push_back(m); });
  if (rc) *rc = r;
  return out;
}

// The text must be the one that was listed, since m.offset counts from its start. The result is
// whatever reached the sink, even when an error code is expected; the sink takes at most 1 MiB.
std::string extract(const std::string& text, const MailMember& m, u32 expectRc = 0) {
  MemorySource source(text);
  std::string out;
  StringSink sink(out, 1 << 20, 34602);
  EXPECT_EQ(extractMailMember(source, m.offset, m.uuencoded, sink), expectRc);
  return out;
}

// The first text part is neither an application type nor an attachment, so it is not a member. The
// file name sits on a folded header line, and the part after the closing "--XX--" must not be
// listed.
const char kMultipart[] =
    "From: a@b\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XX\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "SGVsbG8gd29ybGQ=\r\n"
    "--XX\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: attachment;\r\n"
    " filename=\"a b.doc\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "line=3D1=\r\n"
    "cont\r\n"
    "two\r\n"
    "--XX--\r\n"
    "--XX\r\n"
    "Content-Type: application/x-after-end\r\n"
    "\r\n";

TEST(MailParser, MultipartListsApplicationAndAttachmentParts) {
  const std::string text = kMultipart;
  u32 rc = 1;
  auto m = members(text, &rc);
  EXPECT_EQ(rc, 0u);
  ASSERT_EQ(m.size(), 2u);
  // The offset is that of the boundary line before the part's headers, not of the body, so
  // extraction reads the headers again to learn the encoding.
  EXPECT_EQ(m[0].offset, text.find("--XX\r\nContent-Type: application"));
  EXPECT_EQ(m[0].fileName, "BadName");
  EXPECT_EQ(m[1].fileName, "A");  // cut at the blank, in capitals
  EXPECT_EQ(extract(text, m[0]), "Hello world");
  // "=3D" becomes "=", and the "=" at the line's end joins it to "cont". The break after "two"
  // belongs to the boundary that follows and is dropped.
  EXPECT_EQ(extract(text, m[1]), "line=1cont\r\ntwo");
}

// Names from headers come out in capitals (q.zip gives Q.ZIP), while names from a "begin" line
// keep their case. An application part or message without a file name is listed as BadName.
// Messages without a Content-Type are searched for "begin" lines; a text/plain one is not.
TEST(MailParser, ListingCases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"the first line is a header like the others",
       "Content-Type: application/zip\r\n\r\nUEsDBA==\r\n",
       {"BadName"}},
      {"an mbox separator line is no header",
       "From a@b Mon Jan  1 00:00:00 2024\r\n\r\nbegin 644 x.exe\r\n",
       {"x.exe"}},
      {"plain message with a uuencoded block",
       "From: a\r\n\r\ntext\r\nbegin 644 prog.exe\r\n#04)#\r\nend\r\nbegin 64 x\r\n",
       {"prog.exe"}},
      {"uuencoded names skip blanks, stars and question marks",
       "From: a\r\n\r\nBEGIN 600  *?y z\r\n",
       {"y"}},
      {"single-part application message",
       "From: a\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; "
       "filename=q.zip\r\n\r\nUEsDBA==\r\n",
       {"Q.ZIP"}},
      {"other single-part MIME messages have no members",
       "From: a\r\nContent-Type: text/plain\r\n\r\nbegin 644 x\r\n",
       {}},
      {"multipart without boundary has none",
       "From: a\r\nContent-Type: multipart/mixed\r\n\r\n--\r\n",
       {}},
      {"line feeds alone end lines too",
       "From: a\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
       "application/pdf\n\nx\n--b--\n",
       {"BadName"}},
      {"an empty part before an attachment does not hide it",
       "From: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n--b\r\n"
       "Content-Disposition: attachment; filename=e.com\r\n\r\nx\r\n--b--\r\n",
       {"E.COM"}},
      {"attachments inside an inner multipart",
       "From: a\r\nContent-Type: multipart/mixed; boundary=out\r\n\r\n--out\r\n"
       "Content-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\n"
       "Content-Type: application/x-inner\r\n\r\nx\r\n--in--\r\n--out\r\n"
       "Content-Type: application/x-outer\r\n\r\ny\r\n--out--\r\n",
       {"BadName", "BadName"}},
      {"a forwarded message's parts are looked into",
       "From: a\r\nContent-Type: multipart/mixed; boundary=out\r\n\r\n--out\r\n"
       "Content-Type: message/rfc822\r\n\r\nFrom: b\r\nContent-Type: multipart/mixed; "
       "boundary=in\r\n\r\n--in\r\nContent-Disposition: attachment; filename=f.com\r\n\r\n"
       "x\r\n--in--\r\n--out--\r\n",
       {"F.COM"}},
      {"every message of an mbox file",
       "From a@b Mon Jan  1 00:00:00 2024\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Disposition: attachment; filename=one.com\r\n\r\nx\r\n--b--\r\n\r\n"
       "From c@d Mon Jan  1 00:00:01 2024\r\nFrom: c\r\n\r\nbegin 644 two.exe\r\n\r\n"
       "From e@f Mon Jan  1 00:00:02 2024\r\nContent-Type: application/zip\r\n\r\nUEsDBA==\r\n",
       {"ONE.COM", "two.exe", "BadName"}},
      {"a From line inside a message's body opens no message",
       "From a@b Mon Jan  1 00:00:00 2024\r\nFrom: a\r\n\r\ntext\r\nFrom here on\r\n"
       "begin 644 x.exe\r\n",
       {"x.exe"}},
  };
  for (const Case& c : cases) {
    auto m = members(c.text);
    std::vector<std::string> got;
    for (auto& x : m) got.push_back(x.fileName);
    // The vectors are compared in order, so members must be reported in the order in which they
    // stand in the text.
    EXPECT_EQ(got, c.names) << c.name;
  }
}

TEST(MailParser, FailedListings) {
  u32 rc = 0;
  members("", &rc);
  EXPECT_EQ(rc, 5u);
  // The text stops inside a header, before the blank line that would end the headers, and gets the
  // same code as an empty source.
  members("From: a\r\nContent-Type: multipart/mixed;", &rc);
  EXPECT_EQ(rc, 5u);
}

TEST(MailParser, ExtractionAnswers) {
  const std::string single =
      "From: a\r\nContent-Type: application/octet-stream\r\n\r\nraw body\r\n";
  // Listing does not look at whether a body can be decoded. This message and the next one each
  // list a member, and the error shows only on extraction.
  auto m = members(single);
  ASSERT_EQ(m.size(), 1u);
  extract(single, m[0], kMailFileInvalid);  // no boundary ever ends the body
  const std::string odd =
      "From: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
      "application/x\r\nContent-Transfer-Encoding: x-gzip\r\n\r\nzz\r\n--b--\r\n";
  m = members(odd);
  ASSERT_EQ(m.size(), 1u);
  // x-gzip is not an encoding that the parser decodes. This has its own code, apart from the one
  // for a damaged message.
  extract(odd, m[0], kMailNotForMember);
  extract(odd, MailMember{3, true, ""}, kMailFileInvalid);  // no "begin" line there
}

TEST(MailParser, SpansOfParts) {
  const std::string text = kMultipart;
  auto m = members(text);
  MemorySource source(text);
  MemberSpan span;
  ASSERT_EQ(findMemberSpan(source, m[0].offset, false, span), 0u);
  // The span leaves out the line break before the boundary, so overwriting the span keeps the
  // boundary at the start of a line.
  EXPECT_EQ(text.substr(span.start, span.end - span.start), "SGVsbG8gd29ybGQ=");
  EXPECT_EQ(span.encoding, kEncodingBase64);
  const std::string uu = "From: a\r\n\r\nbegin 644 p\r\n#04)#\r\nEND\r\ntail\r\n";
  MemorySource uuSource(uu);
  // 11 is the offset of the "begin" line: 9 bytes for "From: a" with its break and 2 for the blank
  // line. A uuencoded span includes the begin and end lines with their breaks; "END" in capitals
  // closes it, and "tail" stays outside.
  ASSERT_EQ(findMemberSpan(uuSource, 11, true, span), 0u);
  EXPECT_EQ(uu.substr(span.start, span.end - span.start), "begin 644 p\r\n#04)#\r\nEND\r\n");
  // A message stored with its end mark keeps it.
  const std::string dotted = "From: a\r\nContent-Type: application/x\r\n\r\nAAAA\r\n.\r\n";
  MemorySource dottedSource(dotted);
  // In a single-part message the offset is the start of the message, not a boundary line.
  ASSERT_EQ(findMemberSpan(dottedSource, 0, false, span), 0u);
  EXPECT_EQ(dotted.substr(span.start, span.end - span.start), "AAAA");
  // A single-part message of an mbox file ends where the next message begins: deleting it
  // leaves the next one alone.
  const std::string mbox =
      "From a Mon Jan  1 00:00:00 2024\r\nContent-Type: application/x\r\n\r\nAAAA\r\n\r\n"
      "From b Mon Jan  1 00:00:01 2024\r\nContent-Type: application/y\r\n\r\nBBBB\r\n";
  m = members(mbox);
  ASSERT_EQ(m.size(), 2u);
  // The second message's offset is its "From " separator line, not its first header.
  EXPECT_EQ(m[1].offset, mbox.find("From b"));
  MemorySource mboxSource(mbox);
  ASSERT_EQ(findMemberSpan(mboxSource, m[0].offset, false, span), 0u);
  // Of the two line breaks after AAAA, the second is the blank line before the separator and stays
  // out of the span. The last message has no separator after it, so its span runs to the end of
  // the text.
  EXPECT_EQ(mbox.substr(span.start, span.end - span.start), "AAAA\r\n");
  ASSERT_EQ(findMemberSpan(mboxSource, m[1].offset, false, span), 0u);
  EXPECT_EQ(mbox.substr(span.start, span.end - span.start), "BBBB\r\n");
}

TEST(MailParser, RecognisesMessages) {
  // The header need not be on the first line or written in capitals: "subject:" counts even after
  // a blank line.
  for (const char* text : {"Received: x\r\n", "x\r\n\r\nsubject: y\r\n", "Content-Type: x\n"}) {
    MemorySource s(text);
    EXPECT_TRUE(looksLikeMail(s)) << text;
  }
  std::string late;
  for (int i = 0; i < 30; ++i) late += "line\r\n";
  late += "From: x\r\n";
  MemorySource s(late);
  EXPECT_FALSE(looksLikeMail(s));
}

// Where lines break: CR LF together, a lone CR or LF, a CR that ends the limit with its LF past
// it, and bytes without a break cut at the limit.
TEST(MailParser, LinesBreakAfterCrLfCrOrLf) {
  // A line's text includes its break. A break length of 0 means that the line was cut at the limit
  // or that the text ended. With limit 4, "abc" and CR fill a line, so the LF becomes a line of
  // its own.
  struct Case {
    std::string text;
    size_t maxLen;
    std::vector<std::pair<std::string, size_t>> lines;  // text and break length
  } cases[] = {
      {"a\r\nb\rc\nd\r", 1024, {{"a\r\n", 2}, {"b\r", 1}, {"c\n", 1}, {"d\r", 1}}},
      {"\n\r\r\n", 1024, {{"\n", 1}, {"\r", 1}, {"\r\n", 2}}},
      {"abc\r\nx", 4, {{"abc\r", 1}, {"\n", 1}, {"x", 0}}},
      {"abcdefg\n", 3, {{"abc", 0}, {"def", 0}, {"g\n", 1}}},
  };
  for (const Case& c : cases) {
    MemorySource source(c.text);
    LineReader reader(source, 0, c.maxLen);
    std::vector<std::pair<std::string, size_t>> lines;
    Line line;
    while (reader.next(line)) lines.emplace_back(line.text, line.breakLen);
    // Both text and break length are compared, since a cut line and a line that really ended can
    // differ in the break length alone.
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

// Lines read where a source holds its bytes and where they are copied out are the same: a file
// read through its shared head (held, then read past its end), read plainly, and held in memory.
// Lines cross the end of the head and the reader's chunk, a CR LF straddles the head's end, and
// lines longer than the limit are cut.
TEST(MailParser, LinesAreTheSameFromEverySource) {
  std::string text;
  // A round adds at most 98 bytes, 96 letters and CR LF, so the loop ends at least 603 bytes short
  // of the head's size. Lengths run from 0 to 96, which includes empty lines.
  for (size_t i = 0; text.size() < HeadSource::kHeadBytes - 700; ++i)
    text += std::string(i % 97, 'a' + static_cast<char>(i % 26)) + (i % 3 ? "\n" : "\r\n");
  // The filler leaves one byte of the head free: the CR becomes its last byte and the LF the first
  // byte past it. The subtraction cannot wrap, because the loop stopped well short of the head's
  // size.
  text += std::string(HeadSource::kHeadBytes - 1 - text.size(), 'x') + "\r\n";
  text += std::string(3000, 'y') + "\n" + std::string(70000, 'z') + "\rlast";
  const std::string path = ::testing::TempDir() + "line_reader_sources.txt";
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // it is opened for reading.
  std::ofstream(path, std::ios::binary) << text;
  plat::File file;
  ASSERT_EQ(file.openExisting(path, false), 0u);
  using Lines = std::vector<std::tuple<u64, std::string, size_t>>;
  // Offsets are collected along with the text, so a reader that returns the right line from a
  // wrong position fails too. The strings are copies and outlive the source and the reader.
  auto lines = [](const ByteSource& source, size_t maxLen) {
    LineReader reader(source, 0, maxLen);
    Lines out;
    Line line;
    while (reader.next(line)) out.emplace_back(line.offset, line.text, line.breakLen);
    return out;
  };
  // With a limit of 100000 even the run of 70000 letters stays one line, so it has to be put
  // together across chunks.
  for (size_t maxLen : {kTextLineMax, size_t{100000}}) {
    const Lines expected = lines(MemorySource(text), maxLen);
    // Equal lists prove little if they are nearly empty, so the reference must hold many lines
    // before the file sources are compared with it.
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_EQ(lines(FileSource(file), maxLen), expected) << maxLen;
    EXPECT_EQ(lines(HeadSource(file), maxLen), expected) << maxLen;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace unpack
