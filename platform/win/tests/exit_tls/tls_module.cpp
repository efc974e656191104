// A loaded module's thread-local storage: each thread's block is allocated on its first use.
thread_local int tValue[2];

extern "C" void* exitTlsTouch() {
  tValue[0] = 1;
  return &tValue[0];
}
