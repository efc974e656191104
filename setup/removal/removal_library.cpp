// QnRemoval: the uninstaller calls UninstInitialize before it removes the installed files and
// UninstUnInitialize after. Links no module of the suite; never shows a window.
#include "setup/common/removal.h"

#define QNREMOVAL_API extern "C" __attribute__((visibility("default")))

namespace {

using qn::removal::Folder;
using qn::removal::Outcome;

std::string usable(const std::string& value) {
  std::string why;
  if (value.empty() || !qn::removal::folderUsable(value, why)) return "";
  std::string p = value;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

// Stops the suite and deletes what the installer does not know of: data, reports, logs and
// language folders. No installation-information file exists here: 0.
QNREMOVAL_API unsigned UninstInitialize() {
  try {
    Outcome outcome;
    const auto f = qn::removal::readProductFolders();
    const std::string ro = usable(f.ro);
    qn::removal::stopSuite(ro, outcome);
    if (const std::string rw = usable(f.rw); !rw.empty()) {
      Folder dir(rw);
      qn::removal::removeDataFiles(dir, outcome);
    }
    if (!ro.empty()) {
      Folder dir(ro);
      for (const char* lang : {"CZECH", "ENGLISH", "GERMAN", "FRENCH"})
        qn::removal::removeLanguageFolder(dir, lang, outcome);
      qn::removal::removeHelpFolder(dir, outcome);
    }
    if (const std::string log = usable(f.log); !log.empty()) {
      Folder dir(log);
      for (const char* mask : {"*.log", "*.ori", "*.rpt", "*.batch"})
        dir.deleteByMask(mask, outcome);
    }
  } catch (...) {
  }
  return 0;
}

// Removes the suite's units and registry entries and puts back the values the installer saved.
// 1 when the backup key existed.
QNREMOVAL_API unsigned UninstUnInitialize() {
  try {
    Outcome outcome;
    const auto f = qn::removal::readProductFolders();
    qn::removal::removeServiceUnits(usable(f.ro), outcome);
    qn::removal::removeRegistryEntries(outcome);
    return qn::removal::restoreBackupValues(outcome);
  } catch (...) {
    return 0;
  }
}
