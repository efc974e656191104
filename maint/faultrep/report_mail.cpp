/*
 * Chooses how a report can be mailed and sends it. The settings read from the ini decide the path
 * in HasSimpleMapi; the caller hands both back to SendReport, which zips the set, mails it and
 * words the outcome for the user.
 */
#include "maint/faultrep/report_mail.h"

#include "core/ini.h"
#include "platform/mail/mail.h"
#include "platform/win/win_error.h"

#ifndef QN_SUPPORT_ADDRESS
#error "the build names the support address"
#endif

namespace qn::faultrep {
namespace {

constexpr u32 kMailClientWaitMs = 5000;

std::string iniText(const char* key, const char* def) {
  char buf[520] = {};
  qnscfgGetProfileString("Common", key, def, buf, sizeof buf);
  return buf;
}

}  // namespace

MailSettings readMailSettings(const std::string& hostName) {
  MailSettings s;
  s.address = iniText("SupportAddress", QN_SUPPORT_ADDRESS);
  s.relay = iniText("SmtpRelay", "");
  s.caFile = iniText("SmtpCaFile", "");
  s.hostName = hostName;
  return s;
}

// The order is the preference: a valid address is needed for either path, then the mail program
// wins over the relay. An empty or unreadable relay setting counts as none.
MailPath HasSimpleMapi(const MailSettings& s) {
  if (!plat::mailAddressValid(s.address)) return MailPath::kNone;
  if (plat::mailClientAvailable()) return MailPath::kMailClient;
  plat::SmtpRelay relay;
  if (!s.relay.empty() && plat::parseSmtpRelay(s.relay, relay)) return MailPath::kSmtp;
  return MailPath::kNone;
}

u32 SendReport(const ReportSet& set, const MailSettings& s, MailPath path,
               const std::string& description, std::string& message) {
  plat::MailMessage mail;
  mail.to = s.address;
  mail.subject = kReportSubject;
  mail.from = "QnFaultRep@" + s.hostName;
  std::string zip;
  if (ZipReportFiles(set, zip) == 0) {
    mail.attachments.push_back(zip);
  } else {
    mail.attachments = set.files;
  }
  std::string error;
  // Starts as an error, so the branches that never try to send, kNone and a relay that does not
  // parse, still end in the failure message.
  u32 rc = plat::kErrInvalidParameter;
  switch (path) {
    case MailPath::kMailClient:
      rc = plat::openInMailClient(mail, kMailClientWaitMs, error);
      if (rc == 0) message = "The report was handed to your mail program.";
      break;
    case MailPath::kSmtp: {
      plat::SmtpRelay relay;
      if (!plat::parseSmtpRelay(s.relay, relay)) {
        error = "the relay setting is not usable";
        break;
      }
      // Only the relay path uses the description.
      mail.body = description;
      plat::SmtpOptions options;
      options.caFile = s.caFile;
      options.netrc = plat::userNetrcFile();
      rc = plat::sendSmtp(relay, mail, options, error);
      if (rc == 0) message = "The report was sent to " + s.address + ".";
      break;
    }
    case MailPath::kNone:
      error = "no way to send mail";
      break;
  }
  if (rc != 0) {
    // Names the folder, whose files are still there, so the user can send them by hand.
    message = "The report could not be sent (" + error + "). Please mail the files in " +
              set.folder + " to " + s.address + ".";
  }
  return rc;
}

}  // namespace qn::faultrep
