// What the resident monitor's control dialog asks of a monitor, and the entry of the dialog's
// module. The dialog lives in "QnrxCtl.so" beside Qnrx32 so that Qnrx32, which the scanning server
// loads, never pulls in Qt; Qnrx32 loads the module only when the dialog is asked for and answers
// the dialog through its client binding.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qnrx32 {

struct ProviderState {
  u32 id = 0;
  u32 state = 0;  // kProviderStopped, kProviderRunning, kProviderPaused
  std::string name;
};

class ControlSource {
 public:
  virtual ~ControlSource() = default;
  // 0 and the monitor's providers; else the monitor's status, or QNRX_RPC_FAILED.
  virtual u32 providers(std::vector<ProviderState>& out) = 0;
  virtual u32 stop(u32 provider) = 0;
  virtual u32 pause(u32 provider) = 0;
  virtual u32 resume(u32 provider) = 0;
  // The poll period in milliseconds; 0: no polling.
  virtual u32 refreshMs() = 0;
};

// The records of a provider info block (kProviderInfoSize bytes each: id, state, a name field of
// 32 bytes). False when the block is shorter than count records.
bool parseProviderInfo(const u8* block, size_t size, u32 count, std::vector<ProviderState>& out);

}  // namespace qnrx32

// The module's entry: shows the dialog modally over the application's active window until the
// user closes it. 0; negative when it cannot be shown.
using QnrxCtlShowDialogFn = i32 (*)(qnrx32::ControlSource* source, const char* computer);
inline constexpr char kQnrxCtlModule[] = "QnrxCtl.so";
inline constexpr char kQnrxCtlEntry[] = "QnrxCtlShowDialog";
