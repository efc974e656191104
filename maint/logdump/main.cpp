// QnLogDump: prints a binary log as text on standard output.
#include "core/exit_status.h"
#include "maint/logdump/log_dump.h"

int main(int argc, char** argv) {
  return qnExitStatus(qn::logdump::LogDumpMain(argc, argv, stdout));
}
