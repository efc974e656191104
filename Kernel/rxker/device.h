// The broker's device: the "QNRXKER" socket of the runtime directory (mode 0600; callers must be
// root or the broker's own account) through which the resident monitor registers, fetches and
// answers. The exported Qnrx* routines (qnrx_exports.h) ask through the process's one device.
#pragma once
#include <memory>
#include <string>

#include "Kernel/rxker/broker.h"
#include "Kernel/rxker/frame_server.h"

namespace qnrx {

class Device {
 public:
  Device(BrokerClock& clock, BrokerSettings settings, Broker::Beep beep, u32 ownUid);
  ~Device();
  // Starts serving the socket. 0 or a Win32 error.
  u32 start(const std::string& name = "QNRXKER");
  void stop();
  Broker& broker() { return broker_; }

  // One control frame of a connection, as the socket carries it (also used without a socket).
  Frame control(u64 connection, const Frame& in, int& replyFd);

 private:
  u32 ownUid_;
  Broker broker_;
  std::unique_ptr<FrameServer> server_;
};

// The warning on a time-out: the system log in place of the tones.
void logTimeoutWarning(bool high);
// One line per change of the link.
void logLinkChange(LinkChange what, bool failClosed);

// The process's device, made on first use with the steady clock (and the settings of QnrxKerStart
// when that comes first: the answer time-out is a setting of the hosting daemon).
Device& driverDevice();
u32 QnrxKerStart(const BrokerSettings& settings);

}  // namespace qnrx
