// The system log (syslog) in place of the Windows event log. Entries carry the ident the caller
// names; severity follows the Windows event type. Any thread.
#pragma once
#include <functional>
#include <string_view>

#include "platform/win/types.h"

namespace plat {

// kAlert: an entry someone must act on at once (syslog's alert level).
enum class EventSeverity { kSuccess, kInformation, kWarning, kError, kAlert };

// Writes one entry under ident (kept for the process's life by the callee).
void reportEvent(std::string_view ident, EventSeverity severity, std::string_view text);

// Replaces the system log for tests (null restores it).
using EventSink = std::function<void(std::string_view ident, EventSeverity, std::string_view)>;
void setEventSink(EventSink sink);

}  // namespace plat
