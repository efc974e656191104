// The values a UI kind keeps under HKEY_CURRENT_USER "Software\Orlex Software\Quarn32\3.0\<kind>":
// window rectangles, column widths, splitter positions. A task's values are named
// "<task id name>@<name>", so they never meet another task's.
#pragma once

#include <cstdint>
#include <string>

namespace qn::uikit {

class UiValues {
 public:
  explicit UiValues(std::string kind = std::string()) : kind_(std::move(kind)) {}
  void setKind(std::string kind) { kind_ = std::move(kind); }
  const std::string& kind() const { return kind_; }

  uint32_t readDWord(const char* name, uint32_t fallback) const;
  bool writeDWord(const char* name, uint32_t value) const;
  // False when the value is missing or has another size than the buffer; then the buffer is
  // left as it was.
  bool readBinary(const char* name, void* buffer, uint32_t size) const;
  bool writeBinary(const char* name, const void* data, uint32_t size) const;

 private:
  std::string keyPath() const;
  std::string kind_;
};

// "<taskIdName>@<name>" (just name without a task) into out[size]; false, with out emptied,
// when it does not fit.
bool createControlName(char* out, uint32_t size, const char* taskIdName, const char* name);

}  // namespace qn::uikit
