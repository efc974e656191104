// Tells when the process's mount table changes (a file system mounted or unmounted).
#pragma once

namespace plat {

class MountWatch {
 public:
  MountWatch();
  ~MountWatch();
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

  bool ok() const { return mounts_ >= 0 && wake_ >= 0; }
  // Waits up to timeoutMs (-1 none): true when the table changed, false on the time-out or
  // wake().
  bool wait(int timeoutMs);
  void wake();

 private:
  int mounts_ = -1;
  int wake_ = -1;
};

}  // namespace plat
