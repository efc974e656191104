// A record of the file actions' journal as read back from the RW folder. Property: a record read
// is written back byte for byte; the record is only parsed here, never acted on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/action_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qn::ActionRecord r;
  if (!qn::parseActionRecord(text, r)) return 0;
  if (qn::actionRecordText(r) != text) std::abort();
  return 0;
}
