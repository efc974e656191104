// The common image list: small pictures the suite's lists and trees refer to by index. The
// indexes callers use are kept; the pictures are the style's standard ones that fit them.
#include <QApplication>
#include <QStyle>
#include <array>

#include "outside/shared/ui/qnshared_ui.h"

namespace {

constexpr int kImageCount = 110;
// Task icon numbers 1 to 33 take images 60 to 92; 0 has none.
constexpr int kFirstTaskImage = 60;

constexpr std::array<u32, kTaskIconCount> makeTaskIcons() {
  std::array<u32, kTaskIconCount> table{};
  table[0] = 0xFFFFFFFF;
  for (int i = 1; i < kTaskIconCount; ++i) table[i] = kFirstTaskImage + i - 1;
  return table;
}
constexpr std::array<u32, kTaskIconCount> kTaskIcons = makeTaskIcons();

QStyle::StandardPixmap pictureOf(int index) {
  switch (index) {
    case 9:
    case 24:
    case 102:
      return QStyle::SP_FileIcon;
    case 7:  // a group of computers, a closed folder
      return QStyle::SP_DirIcon;
    case 8:  // an open folder
      return QStyle::SP_DirOpenIcon;
    case 13:
    case 37:  // the screen saver
      return QStyle::SP_DesktopIcon;
    case 14:
    case 31:  // a computer in reach
      return QStyle::SP_ComputerIcon;
    case 36:  // a computer not in reach
      return QStyle::SP_DriveNetIcon;
    case 40:  // the explorer extension
      return QStyle::SP_FileDialogContentsView;
    case 98:  // the simple interface
      return QStyle::SP_FileDialogListView;
    case 101:  // a computer known by its address only
      return QStyle::SP_MessageBoxQuestion;
    case 15:
      return QStyle::SP_DriveNetIcon;
    case 16:
    case 18:
      return QStyle::SP_DriveHDIcon;
    case 17:
      return QStyle::SP_DriveFDIcon;
    case 19:
      return QStyle::SP_DriveCDIcon;
    case 20:
    case 22:
    case 23:
      return QStyle::SP_DirIcon;
    case 10:
      return QStyle::SP_MediaPause;
    case 12:
      return QStyle::SP_MediaPlay;
    case 21:
      return QStyle::SP_MediaStop;
    case 33:
      return QStyle::SP_MessageBoxWarning;
    case 47:
      return QStyle::SP_DialogHelpButton;
    case 59:
      return QStyle::SP_MessageBoxInformation;
    default:
      break;
  }
  if (index >= kFirstTaskImage && index < kFirstTaskImage + kTaskIconCount - 1) {
    static constexpr QStyle::StandardPixmap kTask[] = {
        QStyle::SP_MediaStop,         QStyle::SP_MediaPlay,     QStyle::SP_MediaPause,
        QStyle::SP_MessageBoxWarning, QStyle::SP_ComputerIcon,  QStyle::SP_DriveHDIcon,
        QStyle::SP_DriveFDIcon,       QStyle::SP_DriveNetIcon,  QStyle::SP_DirIcon,
        QStyle::SP_FileIcon,          QStyle::SP_BrowserReload, QStyle::SP_DialogApplyButton};
    return kTask[(index - kFirstTaskImage) % std::size(kTask)];
  }
  return QStyle::SP_FileIcon;
}

}  // namespace

const u32* g_pTaskIconTable = kTaskIcons.data();

QIcon CImageList::icon(int index) const {
  return index >= 0 && index < count() ? icons_[index] : QIcon();
}

QN_API const CImageList* GetCommonImageList() {
  // Made at first use, on the user-interface thread once the style exists.
  static const CImageList list = [] {
    std::vector<QIcon> icons;
    icons.reserve(kImageCount);
    QStyle* style = QApplication::style();
    for (int i = 0; i < kImageCount; ++i)
      icons.push_back(style ? QIcon(style->standardIcon(pictureOf(i)).pixmap(16, 16)) : QIcon());
    return CImageList(std::move(icons));
  }();
  return &list;
}

QN_API int comGetResultImage(const FoundItem* item) {
  constexpr int kOther = 22, kNew = 23, kError = 24, kVirus = 25, kRepaired = 26, kDeleted = 27,
                kMoved = 28;
  if (!item) return kOther;
  if (item->status != 0) return kError;
  switch (item->flags >> FOUND_OP_SHIFT) {
    case FOUND_OP_REPAIR:
      return kRepaired;
    case FOUND_OP_DELETE:
      return kDeleted;
    case FOUND_OP_MOVE:
      return kMoved;
    case FOUND_OP_ACCEPT:
    case FOUND_OP_IGNORE:
      return kOther;
    default:
      break;
  }
  if (item->flags & FOUND_VIRUS) return kVirus;
  // The change word: bit 0 a new file, bit 1 a deleted one.
  if (item->flags & FOUND_CHANGED) {
    if (item->value316 & 0x1) return kNew;
    if (item->value316 & 0x2) return kDeleted;
  }
  return kOther;
}
