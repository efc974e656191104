/*
 * Loads libsystemd on the first call and hands out a table of its functions. The statics are
 * initialised once even when threads race here, so later calls return the same pointer and a
 * failed load is not tried again.
 */
#include "platform/win/systemd_api.h"

#include "platform/win/module.h"

namespace plat {

const SystemdApi* systemdApi() {
  struct Loaded {
    Module module{"libsystemd.so.0"};
    SystemdApi api{};
  };
  // Kept loaded to the end, as a linked library would be.
  static Loaded* const loaded = new Loaded;
  static const SystemdApi* const api = [] {
    if (!loaded->module.loaded()) return static_cast<const SystemdApi*>(nullptr);
    SystemdApi& a = loaded->api;
    bool all = true;
    // A single missing name clears all and makes the result null, so callers test one pointer and
    // not each entry.
    auto bind = [&](auto& entry, const char* name) { all &= loaded->module.bind(entry, name); };
    bind(a.notify, "sd_notify");
    bind(a.pid_get_session, "sd_pid_get_session");
    bind(a.bus_open_system, "sd_bus_open_system");
    bind(a.bus_flush_close_unref, "sd_bus_flush_close_unref");
    bind(a.bus_slot_unref, "sd_bus_slot_unref");
    bind(a.bus_match_signal, "sd_bus_match_signal");
    bind(a.bus_call_method, "sd_bus_call_method");
    bind(a.bus_message_read, "sd_bus_message_read");
    bind(a.bus_message_unref, "sd_bus_message_unref");
    bind(a.bus_error_free, "sd_bus_error_free");
    bind(a.bus_process, "sd_bus_process");
    bind(a.bus_get_fd, "sd_bus_get_fd");
    bind(a.bus_get_events, "sd_bus_get_events");
    bind(a.bus_get_timeout, "sd_bus_get_timeout");
    return all ? static_cast<const SystemdApi*>(&a) : nullptr;
  }();
  return api;
}

}  // namespace plat
