// What the removal program and the deinstall library share: the product folders from the machine
// hive, checked before anything in them is deleted; deletion of regular files only, by name or
// mask, through descriptors that never follow a link; the suite's registry keys; stopping the
// suite. Links no module of the suite. Every step goes on after a failure; what could not be
// removed is listed in the outcome.
#pragma once
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace qn::removal {

inline constexpr char kProductKey[] = "Software\\Orlex Software\\Quarn32";
inline constexpr char kBackupKey[] = "SOFTWARE\\ORLEX SOFTWARE\\QUARN3220BAK";
// The marker the installation puts in each of its folders.
inline constexpr char kFolderMarker[] = ".quarn32";
// Kept on purpose: it may hold the only copy of a user's file.
inline constexpr char kQuarantineFolder[] = "Quarantine";

struct Outcome {
  std::vector<std::string> remains;  // "what: why"
  std::vector<std::string> kept;
  void remain(const std::string& what, const std::string& why) {
    remains.push_back(what + ": " + why);
  }
};

struct ProductFolders {
  std::string ro, rw, log, dbf;
};
// The hive's values (empty when missing).
ProductFolders readProductFolders();

// A folder is used only when its value is absolute and canonical (no "..", no link), not "/" or
// a system folder, holds the marker, and it and every parent belong to root or the caller and
// are not writable by others. Otherwise false with the reason.
bool folderUsable(const std::string& value, std::string& why);

// One usable folder, opened without following links.
class Folder {
 public:
  explicit Folder(const std::string& path);
  Folder(const Folder& parent, const std::string& name);  // a subfolder, never through a link
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();
  bool open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Deletes one regular file whose name equals name without regard to ASCII case. Missing: true.
  bool deleteFile(const std::string& name, Outcome& outcome);
  // Deletes the regular files whose names match the pattern (ASCII case ignored).
  void deleteByMask(const std::string& mask, Outcome& outcome);
  // Removes an empty subfolder; true when it is gone.
  bool removeSubfolder(const std::string& name, Outcome& outcome);
  std::vector<std::string> names() const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Every file of the language folder, its HELP subfolder's files, HELP and the folder.
void removeLanguageFolder(Folder& ro, const std::string& name, Outcome& outcome);
// The help pages installed beside the programs ("help" of the program folder; a link by that name
// is never followed).
void removeHelpFolder(Folder& ro, Outcome& outcome);
// Removes the folder itself when it is empty (the marker is taken first).
void removeFolderIfEmpty(const std::string& path, Outcome& outcome);

// The registry: the product key of both hives with everything below it.
void removeRegistryEntries(Outcome& outcome);
// Puts back the values the installer saved under the backup key; 1 when the key existed.
u32 restoreBackupValues(Outcome& outcome);

// Stops the suite: its service units (those whose program lies in ro) until inactive, then
// QnSupport "killupdate" and "kill" from ro, then QnStopper's recStopQuarn32Processes. Returns
// when they have ended or their bounded waits have passed.
void stopSuite(const std::string& ro, Outcome& outcome);
// Stops, disables and removes the suite's units (ExecStart in ro), and the session agent's
// autostart entry.
void removeServiceUnits(const std::string& ro, Outcome& outcome);

// The desktop sessions' autostart entry of QnSessionAgent: $QUARN32_AUTOSTART_DIR, else
// /etc/xdg/autostart, and "quarn32-session-agent.desktop".
std::string autostartEntry();
// Writes it for the agent of ro, which finds the system's monitor and server in /run/quarn32.
bool writeAutostartEntry(const std::string& ro);

// The data folder's files of the suite (the quarantine is kept and reported).
void removeDataFiles(Folder& rw, Outcome& outcome);

}  // namespace qn::removal
