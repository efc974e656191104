// The view of the build tests: closes on the build's word and lets the test wait for that.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tools/integbuild/integ_build_host.h"

class RecordingView : public IntegBuildView {
 public:
  void ShowCounters(u32, u32) override {}
  void ShowFile(const std::string&) override {}
  void Close() override {
    {
      std::lock_guard l(m);
      closed = true;
    }
    cv.notify_all();
  }
  void ErrorBox(u32, u32 code, u32, const std::string&) override {
    std::lock_guard l(m);
    errors.push_back(code);
  }
  bool Exists() override {
    std::lock_guard l(m);
    return !closed;
  }
  bool ConfirmStop() override { return true; }
  bool waitClosed() {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(60), [this] { return closed; });
  }

  std::mutex m;
  std::condition_variable cv;
  bool closed = false;
  std::vector<u32> errors;
};
