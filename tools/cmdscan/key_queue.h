// The scanner's key queue: the main thread appends released keys, questions on the message
// thread take them. Keys use the console codes: a character, or 0x8000 plus a virtual-key code.
// Also the manual-reset events of the run. Any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/win/types.h"

inline constexpr u16 kKeyEnter = 13;
inline constexpr u16 kKeyEscape = 27;
inline constexpr u16 kKeyBackspace = 8;
inline constexpr u16 kKeyPageUp = 0x8021;
inline constexpr u16 kKeyPageDown = 0x8022;
inline constexpr u16 kKeyEnd = 0x8023;
inline constexpr u16 kKeyHome = 0x8024;
inline constexpr u16 kKeyLeft = 0x8025;
inline constexpr u16 kKeyUp = 0x8026;
inline constexpr u16 kKeyRight = 0x8027;
inline constexpr u16 kKeyDown = 0x8028;
inline constexpr u16 kKeyDelete = 0x802E;
inline constexpr u16 kKeyF1 = 0x8070;
inline constexpr u16 kKeyF2 = 0x8071;

class ManualEvent {
 public:
  void set() {
    std::lock_guard l(m_);
    set_ = true;
    cv_.notify_all();
  }
  void reset() {
    std::lock_guard l(m_);
    set_ = false;
  }
  bool isSet() const {
    std::lock_guard l(m_);
    return set_;
  }
  void wait() {
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return set_; });
  }
  // True when set within ms.
  bool waitFor(int ms) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return set_; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

class KeyQueue {
 public:
  void push(u16 key) {
    std::lock_guard l(m_);
    keys_.push_back(key);
    cv_.notify_all();
  }
  // Waits without limit for the oldest key.
  u16 GetKey() {
    std::unique_lock l(m_);
    ++waiting_;
    cv_.wait(l, [this] { return !keys_.empty() || closed_; });
    --waiting_;
    if (keys_.empty()) return kKeyEscape;
    u16 k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void ClearKeys() {
    std::lock_guard l(m_);
    keys_.clear();
  }
  // Threads waiting in GetKey.
  int waiting() {
    std::lock_guard l(m_);
    return waiting_;
  }
  // Ends every wait: from now on GetKey gives Esc (the program is ending).
  void close() {
    std::lock_guard l(m_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<u16> keys_;
  bool closed_ = false;
  int waiting_ = 0;
};
