// Alerts of infections: the system log, and mail to the recipients that have an address.
#include <string>
#include <string_view>
#include <vector>

#include "core/ini.h"
#include "outside/shared/qnshared.h"
#include "platform/mail/mail.h"
#include "platform/win/event_log.h"
#include "platform/win/os_release.h"

namespace {

// Short enough that a scan waiting on an unreachable relay is not held for minutes.
constexpr long kConnectSeconds = 10;
// Both limits go into every sendSmtp call, so they count per mail: with three addresses the waits
// can add up to 90 seconds.
constexpr long kTotalSeconds = 30;

// Reads only the [Common] section. The buffer starts zeroed, so it is an ended string even when
// nothing is written into it.
std::string iniText(const char* key, const char* def) {
  char buf[520] = {};
  qnscfgGetProfileString("Common", key, def, buf, sizeof buf);
  return buf;
}

// Only text is folded to upper case, so prefix must be given in capitals: "smtp:" matches "SMTP:",
// while a lower-case prefix letter could never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The mail address of a recipient entry, or empty when the entry names none.
std::string mailAddressOf(std::string_view entry) {
  for (std::string_view prefix : {"SMTP:", "MS:", "RAW:"}) {
    if (startsWithNoCase(entry, prefix)) {
      entry.remove_prefix(prefix.size());
      break;
    }
  }
  return plat::mailAddressValid(entry) ? std::string(entry) : std::string();
}

// The computer's name may not form a valid address, hence the fixed fallback.
std::string defaultSender() {
  std::string sender = "Quarn32@" + plat::readOsRelease().nodename;
  return plat::mailAddressValid(sender) ? sender : "Quarn32@localhost";
}

void logAlert(const std::string& text) {
  plat::reportEvent("Quarn32", plat::EventSeverity::kAlert, text);
}

// A header carries no line breaks or control characters, whatever the user text holds.
std::string headerText(std::string text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
  // 0x20 and turn UTF-8 letters into blanks.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  if (text.size() > 200) text.resize(200);
  return text;
}

}  // namespace

QN_API void NetAlertMessage(const std::vector<std::string>& recipients, const std::string& user,
                            const std::string& message) {
  std::string to;
  std::vector<std::string> addresses;
  for (const std::string& r : recipients) {
    if (r.empty()) continue;
    if (!to.empty()) to += ", ";
    to += r;
    std::string address = mailAddressOf(r);
    if (!address.empty()) addresses.push_back(std::move(address));
  }
  // Logged before any mailing, so the alert is on record even when the relay is missing or slow.
  logAlert("alert to " + to + " from " + user + ": " + message);
  if (addresses.empty()) return;

  plat::SmtpRelay relay;
  const std::string relayText = iniText("SmtpRelay", "");
  if (relayText.empty() || !plat::parseSmtpRelay(relayText, relay)) {
    logAlert("alert not mailed: no usable SMTP relay in [Common] SmtpRelay");
    return;
  }
  std::string sender = iniText("AlertSender", "");
  // Covers an unset AlertSender as well as a malformed one.
  if (!plat::mailAddressValid(sender)) sender = defaultSender();
  plat::SmtpOptions options;
  options.connectSeconds = kConnectSeconds;
  options.totalSeconds = kTotalSeconds;
  options.caFile = iniText("SmtpCaFile", "");
  options.netrc = plat::userNetrcFile();
  for (const std::string& address : addresses) {
    plat::MailMessage mail;
    mail.from = sender;
    mail.to = address;
    mail.subject = headerText("Quarn32 alert from " + user);
    mail.body = message;
    std::string error;
    // A failed delivery is logged and the loop goes on, so one bad address does not cost the
    // others their mail.
    if (plat::sendSmtp(relay, mail, options, error) != 0)
      logAlert("alert not mailed to " + address + ": " + error);
  }
}
