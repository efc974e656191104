// The sanitizer runtime's defaults for every program of a clang sanitizer tree (clang links the
// runtime into each program, which reads them from here).
// A static library linked into a program and into a module the program loads defines its classes'
// vtables in both; the module's references bind to the program's copies, and ASan's full ODR check
// reports each such binding as a second definition. Level 1 still reports definitions that differ
// in size.
const char* __asan_default_options(void) { return "detect_odr_violation=1"; }
