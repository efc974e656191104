// How a problem report reaches support: the user's mail program when a display is there (the user
// describes the problem and sends it there), else an SMTP relay of the settings (the description
// comes from the dialog), else nobody: the user mails the listed files by hand.
#pragma once
#include <string>

#include "maint/faultrep/report_files.h"
#include "platform/win/types.h"

namespace qn::faultrep {

inline constexpr char kReportSubject[] = "Quarn32 Bug report";

enum class MailPath { kNone, kMailClient, kSmtp };

struct MailSettings {
  std::string address;   // [Common] SupportAddress, else the build's support address
  std::string relay;     // [Common] SmtpRelay
  std::string caFile;    // [Common] SmtpCaFile: certificates the relay's is checked against
  std::string hostName;  // for the sender address
};

// The settings from the ini (QnCore must be started).
MailSettings readMailSettings(const std::string& hostName);

// Which way a report can go. kNone also when the support address is not a plain address.
MailPath HasSimpleMapi(const MailSettings& settings);

// Zips the set's files and mails the archive (the files one by one when the archive fails) the
// way `path` says; `description` is the body of an SMTP mail. 0, or the error, with `message`
// telling the user what happened either way.
u32 SendReport(const ReportSet& set, const MailSettings& settings, MailPath path,
               const std::string& description, std::string& message);

}  // namespace qn::faultrep
