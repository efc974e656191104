// QnLite's command line and the hand-over of a second start.
#include "ui/lite/command_line.h"

#include <gtest/gtest.h>

#include "outside/shared/single_instance.h"

namespace {

using Words = std::vector<std::string>;

// Dash options match in either case, while the slash form matches only in lower case. An unknown
// dash word, a lone dash and an empty word are dropped without ending the parse, so the paths
// after them still count. Quotes stay part of the path.
TEST(LiteCommandLine, OptionsAndPaths) {
  const struct {
    Words args;
    Words paths;
    bool minimized;
  } cases[] = {
      {{}, {}, false},
      {{"-MIN"}, {}, true},
      {{"-min", "/home/a b/c"}, {"/home/a b/c"}, true},
      {{"/min"}, {}, true},
      // Only "/min" itself is an option among slash words: every other is an absolute path.
      {{"/MIN"}, {"/MIN"}, false},
      {{"/minimal/x"}, {"/minimal/x"}, false},
      {{"-x", "/srv/data", "rel dir", "-"}, {"/srv/data", "rel dir"}, false},
      {{"\"/quoted\""}, {"\"/quoted\""}, false},
      {{""}, {}, false},
  };
  for (const auto& c : cases) {
    const LiteCommandLine line = ParseLiteCommandLine(c.args);
    EXPECT_EQ(line.paths, c.paths) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.minimized, c.minimized) << ::testing::PrintToString(c.args);
  }
}

// A word of 259 characters passes and one of 260 is dropped whole, not cut. Words with a newline
// or tab are dropped too, without affecting their neighbours, and another data word yields no
// paths.
TEST(LiteHandover, EachWordIsOnePathWithinBounds) {
  const std::string longest(259, 'a'), tooLong(260, 'a');
  const struct {
    u32 dataWord;
    Words words;
    Words paths;
  } cases[] = {
      {CDS_INSTANCE_PARAMS, {"/a b/c", "/d", ""}, {"/a b/c", "/d"}},
      {CDS_INSTANCE_PARAMS, {"/x", "", "/y"}, {"/x", "/y"}},
      {CDS_INSTANCE_PARAMS, {longest, tooLong}, {longest}},
      {CDS_INSTANCE_PARAMS, {"/a\nb", "/c\tb", "/ok"}, {"/ok"}},
      {1, {"/a"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeLiteHandover(c.dataWord, c.words), c.paths)
        << ::testing::PrintToString(c.words);

  // Ten words too many: the result stops at the bound, and equal paths are not merged.
  Words many(kMaxHandoverPaths + 10, "/p");
  EXPECT_EQ(DecodeLiteHandover(CDS_INSTANCE_PARAMS, many).size(), kMaxHandoverPaths);
}

}  // namespace
