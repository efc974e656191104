// Threads still alive at exit, each holding a block of a loaded module's thread-local storage, as
// the thread pool keeps its idle threads: the leak check at exit must get through them. A block
// that malloc places 16 bytes into a page is the one a sanitizer runtime can take for a block of
// an old glibc layout; threads are made until one block sits there, then the process exits.
//   exit_tls_probe MODULE     exit 0: passed; 77: no block landed there (nothing shown)
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* module = dlopen(argv[1], RTLD_NOW);
  if (!module) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto touch = reinterpret_cast<void* (*)()>(dlsym(module, "exitTlsTouch"));
  if (!touch) return 2;
  for (int i = 0; i < 512; ++i) {
    std::promise<std::uintptr_t> where;
    std::future<std::uintptr_t> block = where.get_future();
    std::thread([&where, touch] {
      where.set_value(reinterpret_cast<std::uintptr_t>(touch()));
      for (;;) pause();
    }).detach();
    if (block.get() % 4096 == 16) {
      std::printf("thread %d's block at page + 16; exiting with it alive\n", i);
      std::exit(0);
    }
  }
  std::printf("no block at page + 16 in 512 threads\n");
  return 77;
}
