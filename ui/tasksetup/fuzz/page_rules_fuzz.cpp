// The values the task pages read from the server and from Qnrx32: virus action texts, file type
// patterns and provider records. Whatever they hold, reading stays inside the input and fields,
// and the stored text keeps its form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/Qnrx32/provider_ui.h"
#include "ui/tasksetup/page_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const tasksetup::VirusActions a = tasksetup::readVirusActions(text);
  const std::string written = tasksetup::writeVirusActions(a);
  if (written.size() != 48) __builtin_trap();
  tasksetup::patternExtension(text);
  std::vector<uint8_t> record(qnrx::ui::kRecordSize, 0);
  for (size_t i = 0; i < size && i < record.size(); ++i) record[i] = data[i];
  const tasksetup::ProviderRecord r = tasksetup::readProviderRecord(record.data());
  if (r.name.size() > qnrx::ui::kNameEnd - qnrx::ui::kNameAt) __builtin_trap();
  if (r.resPath.size() > qnrx::ui::kRuiPathSize) __builtin_trap();
  return 0;
}
