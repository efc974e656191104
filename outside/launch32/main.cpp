// QnLaunch32, least version: records the command line it was started with in the system log
// (ident "QnLaunch32") and ends with 0. What the real starter does with each command line is its
// own business; its callers wait for nothing.
#include <syslog.h>

#include <string>

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  openlog("QnLaunch32", LOG_PID, LOG_USER);
  syslog(LOG_NOTICE, "started with: %s", line.c_str());
  closelog();
  return 0;
}
