/*
 * Hands the command line to makeSourceMain and returns its result.
 */
#include "maint/refresh/make_source.h"

int main(int argc, char** argv) { return qn::refresh::makeSourceMain(argc, argv); }
