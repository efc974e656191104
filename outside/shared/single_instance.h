// One running instance of a program per user: the first start holds the instance lock in the
// runtime directory and listens beside it; a later start hands its command-line words to the
// first (data word 1368) and ends.
#pragma once
#include <atomic>
#include <mutex>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/export.h"
#include "platform/win/types.h"

inline constexpr u32 CDS_INSTANCE_PARAMS = 1368;
// A hand-over is a command line: anything bigger is not one.
inline constexpr size_t kMaxHandover = 64 * 1024;

// The hand-over record: each word followed by a zero byte, ended by an empty word. Empty words
// cannot travel (they would end the record early) and are left out.
QN_API std::string EncodeHandover(const std::vector<std::string>& words);
// 0 and the words of a whole record; 13 (nothing taken) for a record that does not end with its
// empty word exactly, 87 for one bigger than kMaxHandover.
QN_API u32 DecodeHandover(std::string_view data, std::vector<std::string>* words);

class CSingleInstance {
 public:
  // name: the program ("QnConsole"); the instance is per program and user.
  explicit CSingleInstance(std::string name);
  ~CSingleInstance();
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // Called on the listener thread with each hand-over: the data word and the words (each was
  // ended by a zero byte, the last one empty).
  using Handover = std::function<void(u32 dataWord, const std::vector<std::string>& words)>;
  void SetHandover(Handover h);

  // True when this object holds the instance (it then listens); false when another process does.
  // Also true, holding nothing, when another user keeps a lock file under the name that this
  // account cannot take back.
  bool Acquire();
  // Sends the words to the running instance: 0, 5 when the listener is another user's (nothing
  // sent), or an error.
  u32 Send(u32 dataWord, const std::vector<std::string>& words) const;

 private:
  void listen();

  std::string lockPath_, socketPath_;
  int lockFd_ = -1, listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex handoverMutex_;
  Handover handover_;
};

// True when the program already runs: the running instance then gets the words with data word
// 1368. False when this process is the first (manager keeps the instance from then on). flag is
// kept for the callers and not used.
QN_API bool CheckSecondInstance(CSingleInstance* manager, const std::vector<std::string>& words,
                                int flag);
