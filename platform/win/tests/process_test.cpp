#include "platform/win/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsAsTheWindowsRunTime) {
  struct {
    const char* line;
    Args args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"\"C:\\Program Files\\q.exe\" x", {"C:\\Program Files\\q.exe", "x"}},
      {"C:\\dir\\q.exe \"a b\"", {"C:\\dir\\q.exe", "a b"}},  // backslashes in the name stay
      {"p a\\\\b", {"p", "a\\\\b"}},                          // backslashes not before a quote
      {"p a\\\"b", {"p", "a\"b"}},                            // 2n+1 before a quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},                   // 2n before a quote
      {"p \"a\\\\\\\"b\"", {"p", "a\\\"b"}},
      {"p \"\"", {"p", ""}},            // an empty argument
      {"p \"a\"\"b\"", {"p", "a\"b"}},  // "" inside quotes is a quote
      {"p a\"b c\"d", {"p", "ab cd"}},  // quotes inside an argument
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"p ; rm -rf / $(x) `y` | z", {"p", ";", "rm", "-rf", "/", "$(x)", "`y`", "|", "z"}},
      {"\"unterminated prog", {"unterminated prog"}},
  };
  for (auto& c : cases) EXPECT_EQ(plat::splitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
