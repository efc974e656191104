/*
 * Checks how shared libraries are loaded and their functions found, by plain name or by the
 * decorated form "_name@digits". A failed load leaves an object that can still be asked for its
 * error and for symbols, which come back null. The last test looks at what is mapped into the
 * whole process, so nothing run before it there may load libsystemd.
 */
#include "platform/win/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/service_manager.h"
#include "platform/win/session_watch.h"
#include "platform/win/tests/test_support.h"

namespace {

TEST(Module, UndecoratedNames) {
  // A name is stripped only when it has both the leading underscore and digits after the "@";
  // "_x@" and "_a@b1" come back whole.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"_sclInitLibrary@4", "sclInitLibrary"},
               {"_fn@0", "fn"},
               {"plain", "plain"},
               {"_noat", "_noat"},
               {"_x@", "_x@"},
               {"_a@b1", "_a@b1"},
               {"@8", "@8"}};
  for (auto& c : cases) EXPECT_EQ(plat::undecoratedName(c.in), c.out) << c.in;
}

TEST(Module, LoadsAndBindsByPlainOrDecoratedName) {
  plat::Module libc("libc.so.6");
  ASSERT_TRUE(libc.loaded()) << libc.error();
  auto plain = reinterpret_cast<size_t (*)(const char*)>(libc.symbol("strlen"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain("abc"), 3u);
  EXPECT_EQ(libc.symbol("_strlen@4"), reinterpret_cast<void*>(plain));
  EXPECT_EQ(libc.symbol("no_such_export_here"), nullptr);
  EXPECT_TRUE(libc.free());

  plat::Module missing("/nonexistent/QnShared.so");
  EXPECT_FALSE(missing.loaded());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(missing.symbol("x"), nullptr);
}

// libsystemd and what it pulls in are mapped only once the service manager or logind is used.
TEST(Module, LibsystemdIsLoadedOnlyWhenUsed) {
  auto mapped = [] { return plat_test::libraryMapped("libsystemd"); };
  EXPECT_FALSE(mapped());
  ::unsetenv("NOTIFY_SOCKET");
  // With NOTIFY_SOCKET unset there is nobody to notify, so the call returns false without loading
  // the library.
  EXPECT_FALSE(plat::serviceNotify("STATUS=Testing"));
  EXPECT_FALSE(mapped());
  (void)plat::ownSessionId();
  EXPECT_TRUE(mapped());
}

}  // namespace
