/*
 * Loads the resident monitor's shared object, keeps its entry points in one record and carries
 * calls both ways. Server calls go through one helper that holds a shared lock while the module
 * runs them, and start and stop take the same lock exclusively to publish or withdraw the record.
 * The monitor's calls come back through plain functions that forward to the callbacks stored by
 * start. Those functions take no lock, so the callbacks have to be in place before the module can
 * call.
 */
#include "engine/resident_module.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/folders.h"
#include "engine/engines/engine_table.h"
#include "engine/local_results.h"
#include "platform/win/module.h"
#include "platform/win/win_error.h"

namespace qn::engine {
namespace {

constexpr u32 kErrModNotFound = 126;

// Keeps the function pointers beside the module they point into: they are good only as long as
// this object lives.
struct Bound {
  plat::Module module;
  u32 (*start)(const char*, u32, u32*) = nullptr;
  u32 (*stop)() = nullptr;
  u32 (*providerStop)(u32, u8*, u8) = nullptr;
  u32 (*providerPause)(u32, u8*) = nullptr;
  u32 (*providerResume)(u32) = nullptr;
  u32 (*taskResume)(u32) = nullptr;
  u32 (*taskPause)(u32) = nullptr;
  u32 (*taskStop)(u32) = nullptr;
  u32 (*taskRun)(u32, u8, u32, const char*, const char*) = nullptr;

  // The cast checks nothing: the type of the field has to match the signature the module exports
  // under that name.
  template <typename F>
  bool bind(F& f, const char* name) {
    f = reinterpret_cast<F>(module.symbol(name));
    return f != nullptr;
  }
};

std::shared_mutex lock;
std::unique_ptr<Bound> bound;
// Set before the module starts and kept while it may call: the monitor's threads call it.
ResidentLoginCheck loginCheck;

u32 checkLogin(const char* user, const char* group, const u8* digest, u32 peerAddress) {
  if (!loginCheck || !user || !group || !digest) return plat::kErrAccessDenied;
  return loginCheck(user, group, digest, peerAddress);
}

// As the login check: set before the module starts and kept while it may call.
ResidentFeed serverFeed;

u32 feedTask(u32 session, u32 task, const char* name, u32 tag, int fd) {
  if (!serverFeed || !name) return plat::kErrInvalidParameter;
  return serverFeed(session, task, name, tag, fd);
}

// Hands each record's bytes to a plain function pointer, the only form that can cross the module's
// interface.
void sessionResults(u32 session, void (*deliver)(const void* body)) {
  if (!deliver) {
    localResults().take(session, nullptr);
    return;
  }
  localResults().take(session, [deliver](const MessageBody& body) { deliver(body.bytes); });
}

ResidentCount serverCount;

u32 countTask(u32 session, u32 task, u32 objects, u64 bytes) {
  return serverCount ? serverCount(session, task, objects, bytes) : plat::kErrNotSupported;
}

u32 setUpEngines() { return engineTable().engineMask(); }

// The monitor's calls back into the server, as its QnrxSetServerFeed takes them.
struct ServerFeedCalls {
  // The module reads this table by position, so the order and signatures of the fields are part of
  // the interface.
  u32 (*feed)(u32, u32, const char*, u32, int);
  void (*results)(u32, void (*)(const void*));
  u32 (*count)(u32, u32, u32, u64);
  u32 (*engines)();
};

// The shared lock is held until f returns, so calls run side by side and stop cannot take the
// module from under one.
template <typename F>
u32 call(F f) {
  std::shared_lock l(lock);
  return bound ? f(*bound) : plat::kErrNotSupported;
}

}  // namespace

ResidentModule& residentModule() {
  static ResidentModule m;
  return m;
}

std::string residentModulePath() {
  return (std::filesystem::path(orxGetROFolder()) / "Qnrx32.so").string();
}

u32 ResidentModule::start(const std::string& path, u32* context, ResidentLoginCheck check,
                          ResidentFeed feed, ResidentCount count) {
  std::unique_lock l(lock);
  // A second start succeeds without touching the context or replacing the callbacks in use.
  if (bound) return 0;
  loginCheck = std::move(check);
  serverFeed = std::move(feed);
  serverCount = std::move(count);
  auto b = std::make_unique<Bound>();
  b->module = plat::Module(path);
  if (!b->module.loaded()) return kErrModNotFound;
  // The single & evaluates every bind, where && would end at the first missing name.
  const bool all = b->bind(b->start, "QnrxStart") & b->bind(b->stop, "QnrxStop") &
                   b->bind(b->providerStop, "QnrxProviderStop") &
                   b->bind(b->providerPause, "QnrxProviderPause") &
                   b->bind(b->providerResume, "QnrxProviderResume") &
                   b->bind(b->taskResume, "QnrxTaskResume") &
                   b->bind(b->taskPause, "QnrxTaskPause") & b->bind(b->taskStop, "QnrxTaskStop") &
                   b->bind(b->taskRun, "QnrxTaskRun");
  if (!all) return plat::kErrNotSupported;
  using SetLoginCheck = void (*)(u32(*)(const char*, const char*, const u8*, u32));
  if (auto set = reinterpret_cast<SetLoginCheck>(b->module.symbol("QnrxSetLoginCheck")))
    set(loginCheck ? checkLogin : nullptr);
  using SetServerFeed = void (*)(const ServerFeedCalls*);
  if (auto set = reinterpret_cast<SetServerFeed>(b->module.symbol("QnrxSetServerFeed"))) {
    // Static, because the module gets only a pointer to the table. Without a feed the other three
    // calls are withheld too.
    static const ServerFeedCalls calls{feedTask, sessionResults, countTask, setUpEngines};
    set(serverFeed ? &calls : nullptr);
  }
  // Published only after QnrxStart returned 0; on an error b goes out of scope and takes the
  // module with it.
  if (u32 rc = b->start(nullptr, 0, context)) return rc;
  bound = std::move(b);
  return 0;
}

void ResidentModule::stop() {
  std::unique_ptr<Bound> b;
  {
    std::unique_lock l(lock);
    // Taking the record out under the lock waits for running calls and makes later ones answer 50.
    // QnrxStop then runs unlocked, so a thread calling in meanwhile is not held up.
    b.swap(bound);
  }
  if (b) b->stop();
}

u32 ResidentModule::taskRun(u32 session, bool remote, u32 task, const std::string& name,
                            const std::string& providers) {
  return call([&](Bound& b) {
    return b.taskRun(session, remote ? 1 : 0, task, name.c_str(), providers.c_str());
  });
}
u32 ResidentModule::taskStop(u32 task) {
  return call([&](Bound& b) { return b.taskStop(task); });
}
u32 ResidentModule::taskPause(u32 task) {
  return call([&](Bound& b) { return b.taskPause(task); });
}
u32 ResidentModule::taskResume(u32 task) {
  return call([&](Bound& b) { return b.taskResume(task); });
}
u32 ResidentModule::providerStop(u32 provider, bool& pauseTask, u8 value) {
  // Stays 0 when no module is loaded, so pauseTask is then false.
  u8 flag = 0;
  u32 rc = call([&](Bound& b) { return b.providerStop(provider, &flag, value); });
  pauseTask = flag != 0;
  return rc;
}
u32 ResidentModule::providerPause(u32 provider, bool& pauseTask) {
  u8 flag = 0;
  u32 rc = call([&](Bound& b) { return b.providerPause(provider, &flag); });
  pauseTask = flag != 0;
  return rc;
}
u32 ResidentModule::providerResume(u32 provider) {
  return call([&](Bound& b) { return b.providerResume(provider); });
}

}  // namespace qn::engine
