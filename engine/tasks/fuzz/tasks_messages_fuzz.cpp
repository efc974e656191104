// Class-2 request bodies from outside (task operations, properties, rights questions) against a
// server whose sessions all exist with some rights; runs are never started (no job is made).
#include <cstring>
#include <memory>

#include "engine/tasks/tasks_server.h"
#include "platform/win/byte_order.h"
#include "protocol/message_ids.h"

namespace {

class Host : public qn::tasks::TasksHost {
 public:
  bool identity(u32 session, u8* out) override {
    std::memset(out, 0, qn::tasks::kIdentitySize);
    plat::storeLe32(out + qn::tasks::kIdRightsOthers, session);
    plat::storeLe32(out + qn::tasks::kIdAccountFlags, session & 0x10);
    return session != 0;
  }
  bool sameUser(u32 a, u32 b, bool) override { return a == b; }
  u32 linkedSession(u32 s) override { return s ^ 1; }
  bool isRemoteSession(u32 s) override { return s & 2; }
  u32 ownSession() override { return 1; }
  void sendToSession(const MessageBody&) override {}
  void distribute(const MessageBody&) override {}
  void postDelayed(const MessageBody&, u32) override {}
  u32 flags() override { return 0; }
  void changeFlags(u32, u32) override {}
  u32 newHandle() override { return ++handles; }
  u32 addrLocal() override { return 0; }
  u32 computerId() override { return 0; }
  void residentTask(u32& t, u32& o) override { t = o = 0; }
  void setResidentTask(u32, u32) override {}
  u32 handles = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qn::tasks;
  static Host host;
  static std::unique_ptr<TasksServer> server = [] {
    TasksConfig c;
    c.files.path = "/nonexistent-qn-fuzz/orx32c.dat";
    c.jobFactory = [](const ScanJobSetup&) { return std::unique_ptr<ScanJob>(); };
    auto s = std::make_unique<TasksServer>(c, host);
    s->start();
    return s;
  }();
  MessageRecord r{};
  if (size) std::memcpy(r.body.bytes, data, size < kMessageBodySize ? size : kMessageBodySize);
  // Steer most inputs to the class-2 requests that take fields from the body; keep the store
  // small and the file out of reach.
  static const u32 ids[] = {MSG_TASK_OP, MSG_TASK_PROPERTY, MSG_VALIDATE_RIGHTS, MSG_SESSION_CLOSED,
                            MSG_RESULTS_CLOSE};
  r.body.setId(ids[r.body.id() % 5]);
  if (r.body.id() == MSG_TASK_OP) {
    u32 sub = r.body.subCommand() & 0xFF;
    if (sub == TASK_OP_FLUSH) return 0;
    if (sub == TASK_OP_NEW || sub == TASK_OP_COPY) {
      if (server->store()->all().size() > 32) return 0;
    }
    // Most handles name an existing task.
    auto all = server->store()->all();
    if (!all.empty() && (r.body.handle() & 1))
      r.body.setHandle(all[r.body.handle() % all.size()]->handle());
  }
  if (r.body.id() == MSG_TASK_PROPERTY && !server->store()->all().empty()) {
    auto all = server->store()->all();
    r.body.setHandle(all[r.body.handle() % all.size()]->handle());
  }
  server->handle(r);
  return 0;
}
