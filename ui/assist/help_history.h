// The help view's history: addresses in visiting order, the current index and the step that a
// Back or Forward has asked for. The browser reports each address it goes to, possibly from
// another thread, so every change happens under the history's own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qn::assist {

class HelpContents;

// Availability bits the help view hands to its frame and callback.
enum HelpAvailability : uint32_t {
  kCanBack = 0x1,
  kCanForward = 0x2,
  kCanPrevious = 0x4,
  kCanNext = 0x8,
  kCanUp = 0x10,
};

class HelpHistory {
 public:
  // The browser is going to `address`: a pending Back/Forward moves the index, a first address
  // starts the history, a new one drops the entries after the index and is appended.
  void visited(const std::string& address);
  // The address Back / Forward goes to, with the step kept pending until it is visited; none when
  // the index does not allow it.
  std::optional<std::string> back();
  std::optional<std::string> forward();
  void reset();

  uint32_t availability() const;
  std::string current() const;
  int index() const;
  std::vector<std::string> entries() const;

 private:
  std::optional<std::string> step(int by);

  mutable std::mutex lock_;
  std::vector<std::string> entries_;
  int index_ = -1;
  int pending_ = 0;
  std::string current_;
};

// History bits plus the contents' next, previous and parent topic of the current address.
uint32_t helpAvailability(const HelpHistory& history, const HelpContents& contents);

}  // namespace qn::assist
