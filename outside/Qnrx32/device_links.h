// The monitor's sockets: the interception layer's "QnWatch" control socket, and the broker's
// "QNRXKER" device on which it registers and answers questions and notices on a thread of its own.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Kernel/rxker/frame.h"
#include "outside/Qnrx32/monitor.h"
#include "platform/win/packet_socket.h"

namespace qnrx32 {

class SocketWatchLink : public WatchLink {
 public:
  explicit SocketWatchLink(std::string name = "QnWatch") : name_(std::move(name)) {}
  // Connects for each call, so a restarted layer is found again.
  u32 control(u32 code, const std::vector<u8>& block) override;
  u32 control(u32 code, const std::vector<u8>& block, std::vector<u8>& reply) override;

 private:
  std::string name_;
  std::mutex mu_;
};

class BrokerClient {
 public:
  // The verdict word; clean: the file was checked and nothing found (false when not set).
  using Decide = std::function<u32(const qnrx::Frame& request, int fileFd, bool& clean)>;
  using Notice = std::function<u32(const qnrx::Frame& notice)>;
  // registeredAgain: the device went away and the client registered on a new one (the layer
  // behind it started again and knows nothing of the monitor's configuration).
  BrokerClient(Decide decide, Notice notice, std::function<void()> registeredAgain = nullptr,
               std::string name = "QNRXKER", int retryMs = 1000);
  ~BrokerClient();
  // Connects and registers both events; the answers go out from the client's thread, which
  // registers again every retryMs while the device is gone. Notices are answered from a thread
  // of their own: one may wait for the user while questions keep being answered. 0, the broker's
  // status, or kErrFileNotFound when nobody serves the device.
  u32 start();
  // Releases the events and ends the thread.
  void stop();

 private:
  // Connects and registers on out. 0 or the error.
  u32 connectAndRegister(plat::PacketSocket& out);
  void loop();
  void serve(plat::PacketSocket& s);
  void noticeLoop();
  static u32 send(plat::PacketSocket& s, u32 code, u32 sequence, std::vector<u8> block);

  Decide decide_;
  Notice notice_;
  std::function<void()> registeredAgain_;
  std::string name_;
  int retryMs_;
  std::mutex mu_;  // socket_ and stopping_
  std::condition_variable cv_;
  bool stopping_ = false;
  plat::PacketSocket socket_;
  std::thread thread_;
  std::condition_variable noticeCv_;
  std::deque<qnrx::Frame> notices_;  // under mu_
  std::thread noticeThread_;
};

}  // namespace qnrx32
