// The parts of libsystemd the suite uses (the service manager's notification, logind over the
// system bus), loaded on first use: the library and those it needs cost every program of the suite
// about ten milliseconds at its start, while only the server's service and session watch use them.
#pragma once
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>

namespace plat {

struct SystemdApi {
  int (*notify)(int unset_environment, const char* state);
  int (*pid_get_session)(pid_t pid, char** session);
  int (*bus_open_system)(sd_bus** bus);
  sd_bus* (*bus_flush_close_unref)(sd_bus* bus);
  sd_bus_slot* (*bus_slot_unref)(sd_bus_slot* slot);
  int (*bus_match_signal)(sd_bus* bus, sd_bus_slot** slot, const char* sender, const char* path,
                          const char* interface, const char* member,
                          sd_bus_message_handler_t callback, void* userdata);
  int (*bus_call_method)(sd_bus* bus, const char* destination, const char* path,
                         const char* interface, const char* member, sd_bus_error* ret_error,
                         sd_bus_message** reply, const char* types, ...);
  int (*bus_message_read)(sd_bus_message* m, const char* types, ...);
  sd_bus_message* (*bus_message_unref)(sd_bus_message* m);
  void (*bus_error_free)(sd_bus_error* e);
  int (*bus_process)(sd_bus* bus, sd_bus_message** r);
  int (*bus_get_fd)(sd_bus* bus);
  int (*bus_get_events)(sd_bus* bus);
  int (*bus_get_timeout)(sd_bus* bus, uint64_t* timeout_usec);
};

// The loaded library with every entry found, or null when it cannot be loaded.
const SystemdApi* systemdApi();

}  // namespace plat
