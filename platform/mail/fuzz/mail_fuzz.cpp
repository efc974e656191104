// Relay settings and addresses come from the ini: neither check may crash, and a relay that is
// accepted must give a URL of the two mail schemes only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/mail/mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  plat::SmtpRelay relay;
  if (plat::parseSmtpRelay(text, relay) && relay.url.rfind("smtp://", 0) != 0 &&
      relay.url.rfind("smtps://", 0) != 0)
    std::abort();
  if (plat::mailAddressValid(text) && text.find_first_of("\r\n ?&%") != std::string_view::npos)
    std::abort();
  plat::mailHeaderTextValid(text);
  return 0;
}
