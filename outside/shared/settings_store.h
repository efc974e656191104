// The user's console settings kept on a server, and the library's own structured storage.
//
// Settings on a server: SaveSettings writes the user's settings record (its 64 words and its
// plain texts) into the settings file "ConsoleSettings.ini" of the server's data folder, in the
// section named "<network user>_<network domain>"; LoadSettings reads them back into g_pConfigData
// and keeps them. The lists of command lines run on findings and of alert recipients stay on this
// computer: a command a server hands back is not run. The server lets administrators write there.
//
// Root storage: a tree of storages (folders) under "storage" beside the user hive, the root made
// mode 0700 and used only while it belongs to the user and nobody else may enter it. Element names
// are single names: not empty, not "." or "..", no '/', at most 255 bytes.
#pragma once
#include <string>
#include <vector>

#include "core/export.h"
#include "platform/win/types.h"

inline constexpr char kConsoleSettingsFile[] = "ConsoleSettings.ini";

// 0; 2 when the server holds no settings of the user; 13 for a damaged entry; else the error of
// the server (a failure is shown over owner).
QN_API u32 LoadSettings(u32 session, void* owner);
QN_API u32 SaveSettings(u32 session, void* owner);

struct QnStorage;

// 0 and the root, 5 when the root folder is not the user's own, else the error.
QN_API u32 comGetRootStorage(QnStorage** root);
QN_API void comFreeRootStorage(QnStorage* root);
// A child storage (made when create is true and it is missing): 0, 2 missing, 123 a bad name.
QN_API u32 comOpenStorage(QnStorage* parent, const char* name, bool create, QnStorage** child);
QN_API void comCloseStorage(QnStorage* storage);
// The names of the storage's elements, sorted.
QN_API u32 comEnumElements(QnStorage* storage, std::vector<std::string>* names);
// Removes an element with all it holds: 0, 2 missing, 123 a bad name.
QN_API u32 comDestroyElement(QnStorage* storage, const char* name);

namespace qn::shared {
// The section of a user's settings: "<user>_<domain>" with every character other than ASCII
// letters, digits, '.', '-' and '_' turned into '_'.
std::string settingsSection(const std::string& user, const std::string& domain);
}  // namespace qn::shared
