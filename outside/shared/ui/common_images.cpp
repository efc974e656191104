// The common image list: small pictures the suite's lists and trees refer to by index. The
// indexes callers use are kept; the pictures are the style's standard ones that fit them.
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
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
// Task icon number 2, the default picture of a task another session holds.
constexpr int kHeldTaskImage = kFirstTaskImage + 2 - 1;

// A closed padlock: no standard picture says "held by someone else".
QIcon padlock(const QPalette& palette) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette.color(QPalette::WindowText);
  p.setPen(QPen(ink, 1.6));
  p.setBrush(Qt::NoBrush);
  QPainterPath shackle;
  shackle.moveTo(5, 8);
  shackle.lineTo(5, 5.5);
  shackle.arcTo(QRectF(5, 2, 6, 7), 180, -180);
  shackle.lineTo(11, 8);
  p.drawPath(shackle);
  p.setPen(QPen(ink, 1));
  p.setBrush(QColor(0xD8, 0xA0, 0x20));
  p.drawRoundedRect(QRectF(3.5, 7.5, 9, 7), 1.2, 1.2);
  p.setBrush(ink);
  p.drawEllipse(QRectF(7, 9.5, 2, 2));
  p.end();
  return QIcon(pixmap);
}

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
    // Task icon numbers 1 to 33. The defaults of a task's four states must read as those states:
    // 1 ready (stop), 22 running (play), 20 paused (pause), 2 held (a padlock, drawn apart).
    // clang-format off
    static constexpr QStyle::StandardPixmap kTask[] = {
        QStyle::SP_MediaStop,           QStyle::SP_FileIcon,           // 1, 2
        QStyle::SP_MessageBoxWarning,   QStyle::SP_ComputerIcon,       // 3, 4
        QStyle::SP_DriveHDIcon,         QStyle::SP_DriveFDIcon,        // 5, 6
        QStyle::SP_DriveNetIcon,        QStyle::SP_DirIcon,            // 7, 8
        QStyle::SP_FileIcon,            QStyle::SP_BrowserReload,      // 9, 10
        QStyle::SP_MediaSeekForward,    QStyle::SP_MediaSkipForward,   // 11, 12
        QStyle::SP_TrashIcon,           QStyle::SP_DriveCDIcon,        // 13, 14
        QStyle::SP_DesktopIcon,         QStyle::SP_MessageBoxInformation,  // 15, 16
        QStyle::SP_MessageBoxCritical,  QStyle::SP_MessageBoxQuestion,     // 17, 18
        QStyle::SP_DirOpenIcon,         QStyle::SP_MediaPause,         // 19, 20
        QStyle::SP_BrowserStop,         QStyle::SP_MediaPlay,          // 21, 22
        QStyle::SP_FileDialogDetailedView, QStyle::SP_DialogSaveButton,    // 23, 24
        QStyle::SP_DialogOpenButton,    QStyle::SP_ArrowRight,         // 25, 26
        QStyle::SP_ArrowUp,             QStyle::SP_ArrowDown,          // 27, 28
        QStyle::SP_DialogResetButton,   QStyle::SP_DialogHelpButton,   // 29, 30
        QStyle::SP_FileDialogNewFolder, QStyle::SP_MediaSkipBackward,  // 31, 32
        QStyle::SP_MediaVolume};                                       // 33
    // clang-format on
    static_assert(std::size(kTask) == kTaskIconCount - 1);
    return kTask[index - kFirstTaskImage];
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
    for (int i = 0; i < kImageCount; ++i) {
      if (!style)
        icons.push_back(QIcon());
      else if (i == kHeldTaskImage)
        icons.push_back(padlock(QApplication::palette()));
      else
        icons.push_back(QIcon(style->standardIcon(pictureOf(i)).pixmap(16, 16)));
    }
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
