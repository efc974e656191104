// QnSupport: "kill [seconds]", "killserver", "qdfinfo".
#include "core/exit_status.h"
#include "maint/support/support.h"

int main(int argc, char** argv) {
  return qnExitStatus(qn::support::SupportMain(argc, argv, qn::support::SupportDefaultActions()));
}
