#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/qncore.h"

namespace {

TEST(FindMemory, RunsOfAByte) {
  struct {
    std::string buffer;
    u8 value;
    u32 count;
    long offset;  // -1: null
  } cases[] = {
      {std::string("ab\0\0\0\0", 6), 0, 5, -1},  // 4 zero bytes at the end, count 5
      {std::string("ab\0\0\0\0", 6), 0, 4, 2},
      {"xaaxaaax", 'a', 3, 4},  // a short run is skipped
      {"xaaxaaax", 'a', 1, 1},
      {"xaaxaaax", 'a', 0, 1},  // count below 1 acts as 1
      {"xaaxaaax", 'b', 1, -1},
      {"aaaa", 'a', 4, 0},
      {"aaaa", 'a', 5, -1},
  };
  for (auto& c : cases) {
    auto* b = c.buffer.data();
    void* hit = aFindMemory(b, static_cast<u32>(c.buffer.size()), c.value, c.count);
    if (c.offset < 0)
      EXPECT_EQ(hit, nullptr) << c.buffer.size() << " " << c.count;
    else
      EXPECT_EQ(hit, b + c.offset) << c.count;
  }
  EXPECT_EQ(aFindMemory(nullptr, 4, 0, 1), nullptr);
}

TEST(FindMemory, Patterns) {
  struct {
    const char* buffer;
    const char* pattern;
    long offset;
  } cases[] = {
      {"hello world", "world", 6},
      {"hello world", "hello", 0},
      {"aaab", "aab", 1},
      {"hello", "hello!", -1},
      {"hello", "xyz", -1},
      {"abcabd", "abd", 3},
      {"ab", "b", 1},
  };
  for (auto& c : cases) {
    u32 len = static_cast<u32>(std::strlen(c.buffer)),
        plen = static_cast<u32>(std::strlen(c.pattern));
    void* hit = aFindMemory1(c.buffer, len, c.pattern, plen);
    if (c.offset < 0)
      EXPECT_EQ(hit, nullptr) << c.pattern;
    else
      EXPECT_EQ(hit, c.buffer + c.offset) << c.pattern;
  }
  EXPECT_EQ(aFindMemory1(nullptr, 4, "a", 1), nullptr);
  EXPECT_EQ(aFindMemory1("abc", 3, "a", 0), nullptr);
  // The search never looks past the buffer: the pattern lies just beyond it.
  EXPECT_EQ(aFindMemory1("abcd", 3, "cd", 2), nullptr);
}

TEST(ValidAddress, MappingsAndAccess) {
  long page = ::sysconf(_SC_PAGESIZE);
  auto* m = static_cast<u8*>(
      ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  ASSERT_EQ(::mprotect(m + page, page, PROT_READ), 0);
  ASSERT_EQ(::munmap(m + 2 * page, page), 0);
  u32 p = static_cast<u32>(page);

  int local = 0;
  EXPECT_TRUE(aIsValidAddress(&local, sizeof local, true));
  EXPECT_FALSE(aIsValidAddress(nullptr, 4, false));
  EXPECT_TRUE(aIsValidAddress(m, p, true));
  EXPECT_TRUE(aIsValidAddress(m, 2 * p, false));       // read across both pages
  EXPECT_FALSE(aIsValidAddress(m, 2 * p, true));       // the second is read-only
  EXPECT_FALSE(aIsValidAddress(m + p, 2 * p, false));  // runs into the unmapped page
  EXPECT_FALSE(aIsValidAddress(m + 2 * p, 1, false));
  EXPECT_TRUE(aIsValidAddress(m + 2 * p, 0, false));  // no bytes asked for

  // The scrambler refuses a null buffer with data to scramble.
  EXPECT_EQ(aSimpleCipher(nullptr, 1, 0), 87u);
  ::munmap(m, 2 * page);
}

}  // namespace
