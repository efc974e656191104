/*
 * Converts the settings file as one command-line word demands and reports the outcome in text and
 * as the exit code. Without a word it prints the usage and returns 1 before the core is started.
 */
#include "maint/iniseal/ini_seal.h"

#include <strings.h>

#include "core/ini.h"
#include "core/startup.h"

namespace qn::iniseal {
namespace {

void failed(std::FILE* out, u32 rc) {
  std::fprintf(out, " * Program failed with error %u\n\n", rc);
}

}  // namespace

u32 IniSealMain(int argc, const char* const* argv, std::FILE* out) {
  std::fprintf(out,
               "\nQuarn32 Ini file Cyphering module\n"
               "Copyright (c) Orlex Software. All rights reserved.\n"
               "----------------------------------\n\n");
  if (argc < 2 || !argv[1]) {
    std::fprintf(out, "Use qnIniSeal [ yes | no ]\n\n");
    return 1;
  }
  if (u32 rc = qncoreInitialize(nullptr, false, nullptr)) {
    failed(out, rc);
    return rc;
  }
  // Only these two words cipher, in upper or lower case; "off", "1" or a mistyped "yess" all
  // choose the plain form.
  const bool cipher = ::strcasecmp(argv[1], "yes") == 0 || ::strcasecmp(argv[1], "ano") == 0;
  u32 rc = qnscfgEncryptIni(cipher);
  // Closing comes before the result is tested, so a failed conversion closes the core too.
  qncoreClose(false);
  if (rc) {
    failed(out, rc);
    return rc;
  }
  std::fprintf(out, " * Program passed successfuly\n * Quarn32 INI file is %sencrypted\n",
               cipher ? "" : "NOT ");
  return 0;
}

}  // namespace qn::iniseal
