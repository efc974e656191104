// The diskette dialog: which drive and which format the repaired boot sector is for.
#include <QAbstractButton>

#include "core/drives.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/quarn_dlg.h"

namespace {

constexpr u32 kDisketteDialog = 439;
constexpr u32 kKinds[] = {1401, 1402, 1416, 1403, 1404, 1405};
constexpr u32 kDrives[] = {1399, 1400};

int checkedIndex(const CQuarnDlg& dlg, std::span<const u32> ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    auto* b = dlg.control<QAbstractButton>(ids[i]);
    if (b && b->isChecked()) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

QN_API bool comAskForDisketteType(QWidget* owner, int* drive, int* kind) {
  if (drive == nullptr || kind == nullptr) return false;
  CQuarnDlg dlg(0, kDisketteDialog, owner);
  if (!dlg.OnInitDialog()) return false;
  dlg.CenterWindow();
  // A Linux machine has no drive letters of its own: a drive this machine names a floppy device
  // or image for shows it ("A: /dev/fd0").
  const std::vector<std::string> floppies = qn::floppyImages();
  for (size_t i = 0; i < std::size(kDrives) && i < floppies.size(); ++i) {
    auto* b = dlg.control<QAbstractButton>(kDrives[i]);
    if (b && !floppies[i].empty())
      b->setText(QString("%1: %2").arg(QChar('A' + static_cast<int>(i)),
                                       QString::fromStdString(floppies[i])));
  }
  const int d = *drive >= 0 && *drive < 2 ? *drive : 0;
  const int k = *kind >= 0 && *kind < 6 ? *kind : 5;
  if (auto* b = dlg.control<QAbstractButton>(kDrives[d])) b->setChecked(true);
  if (auto* b = dlg.control<QAbstractButton>(kKinds[k])) b->setChecked(true);
  if (dlg.DoModal() != 1) return false;
  *drive = std::max(0, checkedIndex(dlg, kDrives));
  *kind = std::max(0, checkedIndex(dlg, kKinds));
  return true;
}
