/*
 * Passes the command line to refreshMain and returns its exit status.
 */
#include "maint/refresh/refresh.h"

int main(int argc, char** argv) { return qn::refresh::refreshMain(argc, argv); }
