// Mail with attachments, in place of Simple MAPI: handed to the user's mail program (xdg-email,
// where the user edits and sends it) or sent through an SMTP relay with libcurl. Every text that
// reaches a header, an address or a command line is checked first, so nothing can add headers,
// recipients or "mailto:" parameters. Any thread; sending blocks within its time limits.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace plat {

struct MailMessage {
  std::string from;  // SMTP only
  std::string to;
  std::string subject;
  std::string body;                      // SMTP only (the mail program's user writes it there)
  std::vector<std::string> attachments;  // full file names
};

// One plain address: exactly one '@' with text on both sides; no blank, control character,
// '?', '&', '%', quote, comma, ';', '<' or '>'; not beginning with '-'.
bool mailAddressValid(std::string_view address);
// A header text: printable, no CR or LF, at most 200 bytes.
bool mailHeaderTextValid(std::string_view text);

// The relay setting: "host", "host:port", "smtp://host[:port]" or "smtps://host[:port]" (a host
// name, an IPv4 address or an IPv6 address in brackets). smtp goes to port 25 and must switch to
// TLS (STARTTLS) unless the host is a loopback one; smtps (port 465) is TLS from the start.
struct SmtpRelay {
  std::string url;  // "smtp://host:port" or "smtps://host:port"
  bool implicitTls = false;
  bool loopback = false;
};
bool parseSmtpRelay(std::string_view text, SmtpRelay& out);

struct SmtpOptions {
  long connectSeconds = 15;
  long totalSeconds = 120;
  std::string caFile;  // trusted certificates for the relay; empty: the system's
  std::string netrc;   // login file, as userNetrcFile gives it; empty: no login
};

// ~/.netrc when it is a regular file of this account that nobody else may read or write (its
// logins are the only ones used); empty otherwise.
std::string userNetrcFile();

// Sends the message (text body, each attachment as a file part). 0, or 87 for a bad address or
// header, 1460 when a time limit ran out, else 31; errorText then says what the relay or the
// connection answered.
u32 sendSmtp(const SmtpRelay& relay, const MailMessage& message, const SmtpOptions& options,
             std::string& errorText);

// The mail program's command: xdg-email --subject S --attach F ... address (one argument each).
std::vector<std::string> mailClientArgv(const MailMessage& message);
// True when a mail program can be reached: a display and xdg-email on PATH.
bool mailClientAvailable();
// Hands the message to the mail program. 0 when the command ended well or still runs after
// waitMs (the mail program is then up; it is left running); else 87 for a bad address or
// header, the start error, or 31 with errorText naming its exit code.
u32 openInMailClient(const MailMessage& message, u32 waitMs, std::string& errorText);

}  // namespace plat
