// What the scan side reads of a task: its handle, its properties and its whole property block.
// The tasks server's task answers it for a running job; tests use PropertyTask. Calls may come
// from any thread of a job.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win/types.h"

// An object handed to a fed task (TASK_OP_FEED).
struct FedObject {
  std::string name;
  u32 tag = 0;
  u32 session = 0;
  // Fed from inside the server: the file already open (the one an access is asked about), valid
  // while the feed lasts; -1 when the name alone is given.
  int fd = -1;
};

class ScanTask {
 public:
  virtual ~ScanTask() = default;
  virtual u32 taskHandle() const = 0;
  // The value of a property ("" when absent); keys compare without regard to ASCII case.
  virtual std::string property(std::string_view key) const = 0;
  // The property block: "key=value" texts each ended by a NUL, then an empty text (a NUL).
  virtual std::string propertyBlock() const = 0;
};

// A property as a hexadecimal number (aatox); `absent` when the property is missing or empty.
u32 taskHex(const ScanTask& task, std::string_view key, u32 absent = 0);

// A task held as a list of properties in order.
class PropertyTask : public ScanTask {
 public:
  explicit PropertyTask(u32 handle = 1,
                        std::vector<std::pair<std::string, std::string>> properties = {})
      : handle_(handle), properties_(std::move(properties)) {}
  u32 taskHandle() const override { return handle_; }
  std::string property(std::string_view key) const override;
  std::string propertyBlock() const override;
  // Sets (or with an empty value removes) a property.
  void set(std::string_view key, std::string_view value);

 private:
  u32 handle_;
  std::vector<std::pair<std::string, std::string>> properties_;
};
