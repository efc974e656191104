/*
 * Joins the broker to a frame socket and to the system log. A monitor's frame arrives on its
 * connection's server thread, control turns the frame's code into one broker call, and the result
 * goes back as the reply. The other way, the broker's callbacks push wake-ups and questions
 * through the same server. The connection id serves as the broker's peer id throughout, so a
 * closed connection reaches the broker as a lost peer.
 */
#include "Kernel/rxker/device.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/win/byte_order.h"
#include "platform/win/event_log.h"

namespace qnrx {

void logTimeoutWarning(bool high) {
  plat::reportEvent("QnrxKer", plat::EventSeverity::kWarning,
                    high ? "The resident monitor did not answer twice in a row"
                         : "The resident monitor did not answer in time; the operation passed");
}

void logLinkChange(LinkChange what, bool failClosed) {
  // Used only for the two changes that leave checks unanswered by the monitor's fault: a time-out
  // and a lost connection.
  const char* policy = failClosed ? "checked operations are refused until it answers again"
                                  : "checked operations pass until it answers again";
  std::string text;
  switch (what) {
    case LinkChange::kUp:
      text = "The resident monitor is registered; checks are answered";
      break;
    case LinkChange::kTimedOut:
      text =
          std::string("The resident monitor does not answer; it is asked to register again, and ") +
          policy;
      break;
    case LinkChange::kLost:
      text = std::string("The resident monitor is gone; ") + policy;
      break;
    case LinkChange::kReleased:
      text = "The resident monitor ended its checks";
      break;
  }
  plat::reportEvent("QnrxKer",
                    what == LinkChange::kUp || what == LinkChange::kReleased
                        ? plat::EventSeverity::kInformation
                        : plat::EventSeverity::kWarning,
                    text);
}

Device::Device(BrokerClock& clock, BrokerSettings settings, Broker::Beep beep, u32 ownUid)
    : ownUid_(ownUid),
      broker_(
          clock, settings,
          [this](u64 peer, u32 what) {
            // There is no server before start or after a failed one, yet control can be used
            // without a socket; the wake-up is then dropped.
            if (!server_) return;
            Frame f;
            f.code = kQnrxSignalFrame;
            f.block.resize(4);
            plat::storeLe32(f.block.data(), what);
            server_->push(peer, f);
          },
          std::move(beep), logLinkChange,
          Delivery{[this](u64 peer, const Frame& question, int fileFd) {
                     // push gives 0 on success, so the comparison turns an error code into the
                     // "sent" that Delivery expects; without a server the question counts as not
                     // sent.
                     return server_ && server_->push(peer, question, fileFd) == 0;
                   },
                   [this](u64 peer) { return server_ && server_->peerReadAll(peer); }}) {}

// The server's threads call control and the broker of this object, so they must have ended before
// the members go.
Device::~Device() { stop(); }

u32 Device::start(const std::string& name) {
  server_ = std::make_unique<FrameServer>(
      [this](const plat::PeerCredentials& p) { return sameAccountOrRoot(p, ownUid_); },
      [this](const FrameServer::Call& call, int& replyFd) {
        return control(call.connection, call.frame, replyFd);
      },
      [this](u64 connection) { broker_.peerLost(connection); });
  u32 rc = server_->start(name, 0600);
  if (rc) {
    // Leaves the device as before start, so the broker's callbacks see again that there is no
    // server.
    server_.reset();
    return rc;
  }
  plat::reportEvent("QnrxKer", plat::EventSeverity::kInformation,
                    "Quarn32 Resident Sentry: kernel mode virus monitor active");
  return 0;
}

void Device::stop() {
  if (server_) server_->stop();
}

Frame Device::control(u64 connection, const Frame& in, int& replyFd) {
  replyFd = -1;
  Frame out;
  switch (in.code) {
    case IOCTL_QNRXKER_REGISTER:
      // Two 32-bit words: the request event, then the notice event. The words 1 and 0 register for
      // requests and release notices.
      if (in.block.size() != 8) {
        out.status = kStatusInvalidParameter;
      } else {
        out.status = broker_.registerPeer(connection, plat::loadLe32(in.block.data()) != 0,
                                          plat::loadLe32(in.block.data() + 4) != 0);
      }
      break;
    case IOCTL_QNRXKER_GET_REQUEST:
      if (!in.block.empty()) {
        out.status = kStatusInvalidParameter;
      } else {
        // Replaces the whole reply, status included. An open file comes back in replyFd, which the
        // frame server closes after sending.
        out = broker_.getRequest(connection, replyFd);
      }
      break;
    case IOCTL_QNRXKER_GET_GUI_DATA:
      if (!in.block.empty()) {
        out.status = kStatusInvalidParameter;
      } else {
        out = broker_.getGuiData(connection);
      }
      break;
    case IOCTL_QNRXKER_SET_ANSWER:
      out.status = broker_.setAnswer(connection, in.sequence, in.block);
      out.sequence = in.sequence;
      break;
    case IOCTL_QNRXKER_SET_GUI_ANSWER:
      out.status = broker_.setGuiAnswer(connection, in.sequence, in.block);
      out.sequence = in.sequence;
      break;
    default:
      out.status = kStatusInvalidDeviceRequest;
  }
  // Set after the switch because the two GET cases overwrite the whole frame.
  out.code = in.code;
  return out;
}

namespace {

std::mutex deviceLock;
std::unique_ptr<Device> device;

// The caller holds deviceLock. Settings count only for the call that makes the device: after
// driverDevice has made it with the defaults, those of QnrxKerStart have no effect.
Device& makeDevice(const BrokerSettings& settings) {
  if (!device)
    device = std::make_unique<Device>(steadyBrokerClock(), settings, logTimeoutWarning,
                                      static_cast<u32>(::geteuid()));
  return *device;
}

}  // namespace

Device& driverDevice() {
  std::lock_guard<std::mutex> lock(deviceLock);
  return makeDevice(BrokerSettings{});
}

u32 QnrxKerStart(const BrokerSettings& settings) {
  std::lock_guard<std::mutex> lock(deviceLock);
  return makeDevice(settings).start();
}

}  // namespace qnrx
