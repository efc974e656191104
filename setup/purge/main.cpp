// QnPurge [--files] [--registry] [--yes]
#include "setup/purge/purge.h"

int main(int argc, char** argv) { return qn::purge::PurgeMain(argc, argv, stdin, stdout); }
