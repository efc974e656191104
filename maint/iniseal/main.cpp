// QnIniSeal: "yes"/"ano" ciphers the settings file, any other word makes it plain.
#include "core/exit_status.h"
#include "maint/iniseal/ini_seal.h"

int main(int argc, char** argv) {
  int status = qnExitStatus(qn::iniseal::IniSealMain(argc, argv, stdout));
  std::fflush(stdout);
  return status;
}
