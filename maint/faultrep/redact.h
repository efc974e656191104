// Secrets taken out of the files a problem report carries. The settings files hold the server's
// administrator and special-user passwords (ciphered, so reversible), alert-profile passwords and
// source addresses with logins; the report gets plain copies with every such value replaced by
// "***", and a list of what was replaced so the report can say so. Stateless; any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace qn::faultrep {

inline constexpr char kRedacted[] = "***";

// A setting whose whole value is secret: its name contains "pass" or "secret", or begins with
// "CodeString" (ASCII case ignored).
bool isSecretKey(std::string_view key);

// Replaces the secret parts of one value: the password of every "PASS:" list item (up to its
// carriage return, the profile name after it stays) and the password of every address written
// as user:password@host (with or without a scheme). True when something was replaced.
bool redactValue(std::string& value);

// A plain ini text (CR LF lines) of an ini file's content, deciphered when its [Encryption]
// Enabled says so, with secret values replaced. Comments and the [Encryption] section are left
// out, and so are entries whose cipher does not check. Every replaced or dropped entry adds
// "<label>: [section] key ..." to `changes`.
std::string redactIni(std::string_view text, std::string_view label,
                      std::vector<std::string>& changes);

// The tasks-file image with secret task properties replaced (alert profile passwords of
// "NetAlert" and any property named like a secret). False for a damaged image (out is then
// empty): a file that cannot be read cannot be cleaned, so it is not to be sent.
bool redactTasksFile(std::string_view image, std::string_view label, std::vector<u8>& out,
                     std::vector<std::string>& changes);

}  // namespace qn::faultrep
