// Client mode and the control dialog: the dialog's module is loaded from Qnrx32's own folder only
// when the dialog is asked for, and reaches the monitor through this binding.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "client/link/qnlink.h"
#include "core/system_info.h"
#include "outside/Qnrx32/client_mode.h"
#include "outside/Qnrx32/control_source.h"
#include "outside/Qnrx32/qnrx32.h"
#include "platform/res/trusted_library.h"
#include "platform/win/text.h"
#include "platform/win/win_error.h"
#include "rxrpc/qnrx_stubs.h"

namespace qnrx32 {

namespace {

using namespace qnrx::rpc;

constexpr u32 kClientMarker = 0x51525843;  // "QRXC": bound to a monitor
constexpr u32 kErrProcNotFound = 127;

struct Client {
  std::shared_ptr<plat::rpc::Binding> binding;
  std::string computer;
};

std::mutex clientLock;
Client client;
std::atomic<u32> refreshRate{0};

Client currentClient() {
  std::lock_guard<std::mutex> lock(clientLock);
  return client;
}

bool isThisComputer(const std::string& name) {
  if (name.empty() || plat::asciiIEquals(name, "localhost") || plat::asciiIEquals(name, "(local)"))
    return true;
  const char* own = aGetComputer();
  return own && *own && plat::asciiIEquals(name, own);
}

// The dialog's view of the monitor: the procedures over the binding QnrxStart made.
class BindingSource : public ControlSource {
 public:
  explicit BindingSource(std::shared_ptr<plat::rpc::Binding> b) : binding_(std::move(b)) {}

  u32 providers(std::vector<ProviderState>& out) override {
    Reply reply;
    if (!callMonitor(*binding_, kGetProviderInfoList, {}, reply)) return QNRX_RPC_FAILED;
    if (reply.status) return reply.status;
    return parseProviderInfo(reply.block.data(), reply.block.size(), reply.first, out)
               ? 0
               : plat::kErrInvalidData;
  }
  u32 stop(u32 provider) override { return change(kProviderStop, provider); }
  u32 pause(u32 provider) override { return change(kProviderPause, provider); }
  u32 resume(u32 provider) override { return change(kProviderResume, provider); }
  u32 refreshMs() override { return refreshRate.load(); }

 private:
  u32 change(u16 op, u32 provider) {
    Request in;
    in.provider = provider;
    Reply reply;
    return callMonitor(*binding_, op, in, reply) ? reply.status : QNRX_RPC_FAILED;
  }
  std::shared_ptr<plat::rpc::Binding> binding_;
};

// Logs in on the binding's connection as the session logged in to the server; false when the
// session's login is not known here or the monitor refused it.
bool logIn(plat::rpc::Binding& binding, u32 session) {
  char user[256] = {}, group[256] = {};
  LoginRequest in;
  if (clnSessionCredentials(session, user, sizeof user, group, sizeof group, in.digest.data()) != 0)
    return false;
  in.user = user;
  in.group = group;
  u32 status = 0;
  const bool called = callLogin(binding, in, status);
  in.digest.fill(0);
  return called && status == 0;
}

}  // namespace

std::unique_ptr<ControlSource> clientSource() {
  const Client c = currentClient();
  if (!c.binding) return nullptr;
  return std::make_unique<BindingSource>(c.binding);
}

bool wantsClient(const char* computer, u32 session) {
  return (computer && *computer) || session != 0;
}

u32 startClient(const char* computer, u32 session, u32* context) {
  const std::string name = computer ? computer : "";
  auto binding = bindMonitor(name, isThisComputer(name));
  if (!binding) return qnrxFailure(plat::kErrInvalidParameter);
  Reply reply;
  if (!callMonitor(*binding, kGetVersion, {}, reply)) return QNRX_RPC_FAILED;
  if (reply.status == plat::kErrAccessDenied && session != 0 && logIn(*binding, session) &&
      !callMonitor(*binding, kGetVersion, {}, reply))
    return QNRX_RPC_FAILED;
  // A monitor that serves this process nothing (over TCP, without a login) is none to control.
  if (reply.status) return qnrxFailure(reply.status);
  Client old;  // let go of outside the lock
  {
    std::lock_guard<std::mutex> lock(clientLock);
    old = std::exchange(client, Client{std::move(binding), name});
  }
  if (context) *context = kClientMarker;
  return 0;
}

bool stopClient() {
  Client old;
  {
    std::lock_guard<std::mutex> lock(clientLock);
    std::swap(old, client);
  }
  return old.binding != nullptr;
}

}  // namespace qnrx32

QN_API i32 QnrxSetDataRefreshRate(u32 ms) {
  qnrx32::refreshRate = ms;
  return 0;
}

QN_API i32 QnrxShowControlDialog() {
  const qnrx32::Client c = qnrx32::currentClient();
  if (!c.binding) return static_cast<i32>(qnrxFailure(plat::kErrNotReady));
  const std::string folder = qnrx32::ownFolder();
  std::unique_ptr<plat::TrustedLibrary> module;
  if (u32 rc = plat::TrustedLibrary::load(folder + "/" + kQnrxCtlModule, folder,
                                          plat::ModuleTrust::standard(), module))
    return static_cast<i32>(qnrxFailure(rc));
  auto show = reinterpret_cast<QnrxCtlShowDialogFn>(module->symbol(kQnrxCtlEntry));
  if (!show) return static_cast<i32>(qnrxFailure(qnrx32::kErrProcNotFound));
  std::unique_ptr<qnrx32::ControlSource> source = qnrx32::clientSource();
  if (!source) return static_cast<i32>(qnrxFailure(plat::kErrNotReady));
  return show(source.get(), c.computer.c_str());
}
