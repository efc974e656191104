/*
 * Sends each entry to the installed sink, or to syslog when there is none. One mutex guards the
 * sink, the idents and the openlog and syslog pair, so entries of different threads cannot mix
 * idents.
 */
#include "platform/win/event_log.h"

#include <syslog.h>

#include <mutex>
#include <set>
#include <string>

namespace plat {

namespace {

std::mutex g_mutex;
EventSink g_sink;
std::set<std::string> g_idents;  // openlog keeps the pointer it is given

int priority(EventSeverity s) {
  switch (s) {
    case EventSeverity::kAlert:
      return LOG_ALERT;
    case EventSeverity::kError:
      return LOG_ERR;
    case EventSeverity::kWarning:
      return LOG_WARNING;
    case EventSeverity::kInformation:
      return LOG_INFO;
    default:
      return LOG_NOTICE;
  }
}

}  // namespace

void reportEvent(std::string_view ident, EventSeverity severity, std::string_view text) {
  std::lock_guard l(g_mutex);
  if (g_sink) {
    // Runs under the lock, so a sink must not call back into reportEvent or setEventSink.
    g_sink(ident, severity, text);
    return;
  }
  // Set nodes never move and none is erased, so the pointer stays valid.
  const std::string& id = *g_idents.emplace(ident).first;
  ::openlog(id.c_str(), LOG_PID, LOG_USER);
  ::syslog(priority(severity), "%.*s", static_cast<int>(text.size()), text.data());
}

void setEventSink(EventSink sink) {
  std::lock_guard l(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace plat
