// What QnResi32 learns from the server's messages while a pass runs: whether the named server
// became known, when its own task listing ended, and the tasks the notices described. Written on
// QnShared's message thread, read on the main thread.
#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "protocol/message.h"

namespace qn::resident {

class Event {
 public:
  void set();
  void reset();
  bool isSet();
  bool wait(u32 ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A task as its last notice described it.
struct Listed {
  std::string name;
  u32 flags = 0;
};

// The tag of this program's own task listing.
inline constexpr u32 kListTag = 0x52455349;  // "RESI"

class ResidentNotes {
 public:
  // The server named on the command line ("" for the local one).
  explicit ResidentNotes(const std::string& server);

  // One message body (kMessageBodySize bytes).
  void note(const MessageBody& b);
  std::map<u32, Listed> tasks();

  const std::string serverText;
  u8 serverAddress[4] = {};
  bool serverIsAddress = false;
  Event serverKnown, listEnded;

 private:
  std::mutex mu_;
  std::map<u32, Listed> tasks_;
};

}  // namespace qn::resident
