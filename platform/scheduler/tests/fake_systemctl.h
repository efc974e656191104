// A systemctl stand-in named by QUARN32_SYSTEMCTL for one test: it appends its arguments to a log
// and fails when FAKE_FAIL names one of them ("*": every call).
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/win/tests/test_support.h"

class FakeSystemctl {
 public:
  FakeSystemctl() {
    plat_test::writeText(script(), "#!/bin/sh\necho \"$*\" >> '" + log() +
                                       "'\n[ \"$FAKE_FAIL\" = '*' ] && exit 1\n"
                                       "for a in \"$@\"; do [ \"$a\" = \"$FAKE_FAIL\" ] && exit 1; done\n"
                                       "exit 0\n");
    ::chmod(script().c_str(), 0755);
    ::setenv("QUARN32_SYSTEMCTL", script().c_str(), 1);
    ::unsetenv("FAKE_FAIL");
  }
  ~FakeSystemctl() {
    ::unsetenv("QUARN32_SYSTEMCTL");
    ::unsetenv("FAKE_FAIL");
  }
  std::string script() const { return dir_.file("systemctl"); }
  std::string log() const { return dir_.file("log"); }
  std::string calls() const { return plat_test::readText(log()); }
  void clear() const { plat_test::writeText(log(), ""); }
  static void failOn(const char* arg) { ::setenv("FAKE_FAIL", arg, 1); }

 private:
  plat_test::TempDir dir_;
};
