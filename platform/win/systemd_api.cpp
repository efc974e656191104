#include "platform/win/systemd_api.h"

#include <type_traits>

#include "platform/win/module.h"

namespace plat {

const SystemdApi* systemdApi() {
  static const SystemdApi* loaded = []() -> const SystemdApi* {
    // Kept loaded to the end, as a linked library would be.
    auto* module = new Module("libsystemd.so.0");
    if (!module->loaded()) return nullptr;
    auto* api = new SystemdApi{};
    bool all = true;
    auto bind = [&](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(module->symbol(name));
      all = all && entry != nullptr;
    };
    bind(api->notify, "sd_notify");
    bind(api->pid_get_session, "sd_pid_get_session");
    bind(api->bus_open_system, "sd_bus_open_system");
    bind(api->bus_flush_close_unref, "sd_bus_flush_close_unref");
    bind(api->bus_slot_unref, "sd_bus_slot_unref");
    bind(api->bus_match_signal, "sd_bus_match_signal");
    bind(api->bus_call_method, "sd_bus_call_method");
    bind(api->bus_message_read, "sd_bus_message_read");
    bind(api->bus_message_unref, "sd_bus_message_unref");
    bind(api->bus_error_free, "sd_bus_error_free");
    bind(api->bus_process, "sd_bus_process");
    bind(api->bus_get_fd, "sd_bus_get_fd");
    bind(api->bus_get_events, "sd_bus_get_events");
    bind(api->bus_get_timeout, "sd_bus_get_timeout");
    return all ? api : nullptr;
  }();
  return loaded;
}

}  // namespace plat
