// File types: the rename extension kept per file extension (the user's settings key
// "RenameTypes", one value per extension) and descriptions from the shared MIME database.
#include <QMimeDatabase>
#include <cstring>

#include "outside/shared/ui/qnshared_ui.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"

namespace {

constexpr char kRenameKey[] = "Software\\Orlex Software\\Quarn32\\3.0\\RenameTypes";
constexpr size_t kValueSize = 260;

// ".doc" and "doc" name one extension; an empty one, or one with a separator, none.
bool extensionName(const char* extension, std::string* name) {
  if (extension == nullptr) return false;
  std::string_view e(extension);
  if (!e.empty() && e.front() == '.') e.remove_prefix(1);
  if (e.empty() || e.find_first_of("/\\") != std::string_view::npos) return false;
  *name = "." + std::string(e);
  return true;
}

}  // namespace

QN_API bool ReadWriteRenameType(const char* extension, char* value, bool read) {
  std::string name;
  if (!extensionName(extension, &name) || value == nullptr) return false;
  if (read) {
    std::string stored;
    if (plat::regGetString(plat::kHKeyCurrentUser, kRenameKey, name.c_str(), stored) != 0 ||
        stored.empty())
      return false;
    plat::copyTruncated(value, kValueSize, stored);
    return true;
  }
  const std::string_view text(value, strnlen(value, kValueSize));
  if (text.empty()) {
    plat::HKEY key = 0;
    if (plat::regOpenKey(plat::kHKeyCurrentUser, kRenameKey, &key) != 0) return false;
    const bool removed = plat::regDeleteValue(key, name.c_str()) == 0;
    plat::regCloseKey(key);
    return removed;
  }
  return plat::regSetString(plat::kHKeyCurrentUser, kRenameKey, name.c_str(), text) == 0;
}

QN_API std::string ReadTypeDescription(const char* extension) {
  std::string name;
  if (!extensionName(extension, &name)) return {};
  const QMimeDatabase db;
  const QList<QMimeType> types = db.mimeTypesForFileName(QString::fromStdString("x" + name));
  if (types.isEmpty()) return {};
  return types.front().comment().toStdString();
}
