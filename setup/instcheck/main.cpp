// QnInstCheck Install [version [command ...]]
#include "setup/instcheck/inst_check.h"

int main(int argc, char** argv) { return qn::instcheck::InstCheckMain(argc, argv); }
