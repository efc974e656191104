// The sanitizer runtime's defaults for every program of a clang sanitizer tree (clang links the
// runtime into each program, which reads them from here).
// A static library linked into a program and into a module the program loads defines its classes'
// vtables in both; the module's references bind to the program's copies, and ASan's full ODR check
// reports each such binding as a second definition. Level 1 still reports definitions that differ
// in size.
// intercept_tls_get_addr=0: this runtime takes a module's thread-local block that malloc placed 16
// bytes into a page for an old glibc layout and reads the allocator's chunk header in front of it
// as the block's address and size. The leak check at exit then scans that bogus range for every
// thread still alive and its tracer dies on SIGSEGV, at random, after all tests passed. Without
// the interception such a block is an ordinary heap block, found through glibc's own table.
const char* __asan_default_options(void) {
  return "detect_odr_violation=1:intercept_tls_get_addr=0";
}
