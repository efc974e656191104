// QnTaskGen: [generator ini [tasks file]] [/? /CZE /GER /ENG].
#include <exception>

#include "core/exit_status.h"
#include "maint/taskgen/task_gen.h"

int main(int argc, char** argv) {
  try {
    return qnExitStatus(qn::taskgen::TaskGenMain(argc, argv, stdout, stderr));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QnTaskGen: %s\n", e.what());
    return qnExitStatus(0xFFFFFFFFu);
  }
}
