/*
 * Shows found items in two panes: file names on the left and, for the current one, a table of
 * label, previous and current value on the right. dlgFileDetails copies the caller's items, and
 * setUp places the frame over a hidden placeholder and fills the names. A change of the current
 * name runs showItem, which turns the output of detailRows into tree rows. The pane widths are
 * known only once the dialog is shown, so the first showEvent divides them, and later resizes and
 * selections refit the columns. done stores the detail widths and the window place under key_.
 */
#include "ui/forms/file_details.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <ctime>

#include "outside/shared/qnshared.h"
#include "platform/res/format_text.h"
#include "platform/res/resource_image.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/win_error.h"
#include "ui/forms/common_dialogs.h"
#include "ui/forms/found_names.h"
#include "ui/forms/qnforms.h"

namespace forms {

namespace {

constexpr u32 kFileDetailsTemplate = 1643, kFileDetailsOk = 1, kFolder = 1150, kPlace = 1151,
              kHelp = 0x4000;
constexpr u32 kNotSpecified = 16, kAttributePattern = 6205;
constexpr u32 kNewFile = 7168, kErrorFound = 7169, kInfected = 7170, kDeletedFile = 7175;
constexpr u32 kState = 7216, kInfection = 7217, kAttributes = 7218, kCreated = 7219,
              kWritten = 7220, kSize = 7221, kContent = 7222, kSecurity = 7223, kOperation = 7224,
              kDestination = 7225;
constexpr u32 kContentChanged = 7177, kContentSame = 7171, kSecurityChanged = 7178,
              kSecuritySame = 7172;
constexpr u32 kFileTitle = 8209, kDetailTitles = 8212;
constexpr char kSizeValue[] = "DifferSize", kFilesColumns[] = "ColumnsDifferFiles",
               kDetailColumns[] = "ColumnsDifferDif";
// Values for DetailRow::image; showItem stores them in the row's UserRole data.
constexpr int kDiffers = 10, kSame = 11;
constexpr u32 kErrorNumber = 22059;
// Change bits of a changed file's result word.
constexpr u32 kNew = 0x1, kGone = 0x2, kContentBit = 0x100, kSecurityBit = 0x200,
              kSecurityTested = 0x20000000;

std::string detailsStr(u32 id) { return plat::ui::currentChain().string(id); }

// The change data of a changed item.
struct Change {
  u32 attributes;
  u64 created, written;
  u32 size;
};
// The item's data holds two records of 24 bytes, the current one at 0 and the previous one at 24.
// In each, attributes are at 0, created at 4, written at 12 and size at 20.
Change change(const FoundItem& item, bool previous) {
  const u8* p = item.data + (previous ? 24 : 0);
  Change c{};
  // Copied field by field: the 8-byte times sit at offsets 4 and 12, which need not suit their
  // alignment, and the compiler may pad Change, so the record cannot be copied over it whole.
  std::memcpy(&c.attributes, p, 4);
  std::memcpy(&c.created, p + 4, 8);
  std::memcpy(&c.written, p + 12, 8);
  std::memcpy(&c.size, p + 20, 4);
  return c;
}

// Converts a Windows file time, counted in 100 ns steps from 1601, to local time in the locale's
// format. For example, 116444736010000000 is 10000000 steps past the Unix epoch, thus one second
// into 1970 UTC.
std::string fileTimeText(u64 ft) {
  if (ft == 0) return detailsStr(kNotSpecified);
  constexpr u64 kUnixEpoch = 116444736000000000ull;
  // Earlier times become the epoch itself; the unsigned subtraction would otherwise wrap to a huge
  // value.
  const time_t t = ft < kUnixEpoch ? 0 : static_cast<time_t>((ft - kUnixEpoch) / 10000000ull);
  struct tm tm {};
  localtime_r(&t, &tm);
  char out[128];
  // strftime returns 0 when the text does not fit and then leaves the buffer's content undefined,
  // so it must not be read.
  return std::strftime(out, sizeof out, "%c", &tm) ? std::string(out) : std::string();
}

std::string errorText(u32 status) {
  char text[260] = {};
  comObtainErrorString(status, text, sizeof text, kErrorNumber);
  return text;
}

struct OperationTexts {
  u32 failed, done;
};
// String ids for each operation: failed is formatted with the error text, done with the move
// target. Any operation without a case of its own gets the default pair.
OperationTexts operationTexts(u32 op) {
  switch (op) {
    case FOUND_OP_DELETE:
      return {30094, 30097};
    case FOUND_OP_MOVE:
      return {30093, 30096};
    case FOUND_OP_REPAIR:
      return {30095, 30098};
    case FOUND_OP_ACCEPT:
      return {30091, 30126};
    default:
      return {30092, 30127};
  }
}

// Accepts both kinds of separator: "C:\docs\a.doc" gives "a.doc" here and "C:\docs" from
// beforeLastSeparator. Without a separator this one returns the whole string and the other an
// empty one.
std::string afterLastSeparator(const std::string& s) {
  const size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

std::string beforeLastSeparator(const std::string& s) {
  const size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : s.substr(0, cut);
}

}  // namespace

// The pattern comes from the resources and has its attribute letters at indexes 2, 4, 6, 8 and 10;
// a set bit turns its letter into upper case. With a pattern such as "[ a r h s c ]", attributes
// 0x21 give "[ A R h s c ]".
std::string attributeText(const std::string& pattern, u32 attributes) {
  std::string out = pattern;
  const struct {
    size_t at;
    u32 bit;
  } letters[] = {{2, 0x20}, {4, 0x1}, {6, 0x2}, {8, 0x4}, {10, 0x800}};
  for (const auto& l : letters) {
    // The length test lets a shorter pattern pass without a write beyond its end.
    if ((attributes & l.bit) && l.at < out.size()) {
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a non-ASCII char can have.
      out[l.at] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[l.at])));
    }
  }
  return out;
}

// Builds the rows in display order: state, operation, destination, infection, then the comparison
// of old and new values. The early returns drop the parts that have no data for the item.
std::vector<DetailRow> detailRows(const DetailItem& d) {
  const FoundItem& item = d.item;
  std::vector<DetailRow> rows;
  const bool virus = item.flags & FOUND_VIRUS, changed = item.flags & FOUND_CHANGED;
  const u32 bits = item.value316;
  // value316 is read as change bits only for changed items, hence the test of changed in both.
  const bool isNew = changed && (bits & kNew), gone = changed && (bits & kGone);
  // A virus takes precedence over a change in the state row. A changed item that is neither new
  // nor gone gets no state row; the comparison below tells its story. An item with neither flag is
  // reported as an error.
  if (virus) {
    rows.push_back({detailsStr(kState), "", detailsStr(kInfected), kDiffers});
  } else if (changed) {
    if (isNew)
      rows.push_back({detailsStr(kState), "", detailsStr(kNewFile), kDiffers});
    else if (gone)
      rows.push_back({detailsStr(kState), "", detailsStr(kDeletedFile), kDiffers});
  } else {
    rows.push_back({detailsStr(kState), "",
                    plat::formatText(detailsStr(kErrorFound), {errorText(item.status)}), kDiffers});
  }
  // The operation sits in the top bits of the flags; zero means none was carried out, so both this
  // row and the destination row are left out.
  if (const u32 op = item.flags >> FOUND_OP_SHIFT; op != 0) {
    const OperationTexts t = operationTexts(op);
    if (item.status != 0) {
      rows.push_back({detailsStr(kOperation), "",
                      plat::formatText(detailsStr(t.failed), {errorText(item.status)}), kDiffers});
    } else {
      rows.push_back({detailsStr(kOperation), "",
                      plat::formatText(detailsStr(t.done), {d.moveTarget}), kSame});
    }
    if (!d.moveTarget.empty()) {
      char target[520] = {};
      // At most 259 bytes are copied into the zeroed buffer, so the string stays terminated. The
      // rest of the 520 bytes is room for the name sclCreateFriendFileName writes in place.
      std::strncpy(target, d.moveTarget.c_str(), 259);
      sclCreateFriendFileName(target, nullptr);
      rows.push_back({detailsStr(kDestination), "", target, kSame});
    }
  }
  // A deleted file has no current values to compare.
  if (gone) return rows;
  if (virus) {
    // For a virus, data holds its name, which may fill the field without a terminating zero.
    std::string name(reinterpret_cast<const char*>(item.data),
                     ::strnlen(reinterpret_cast<const char*>(item.data), sizeof item.data));
    rows.push_back({detailsStr(kInfection), "", name, kDiffers});
  }
  if (!changed) return rows;
  const Change now = change(item, false), before = change(item, true);
  const std::string pattern = detailsStr(kAttributePattern);
  // A new file has nothing to compare with: the previous column stays empty and the row is marked
  // as same, here and for the times and the size.
  rows.push_back({detailsStr(kAttributes), isNew ? "" : attributeText(pattern, before.attributes),
                  attributeText(pattern, now.attributes),
                  !isNew && before.attributes != now.attributes ? kDiffers : kSame});
  for (const auto& [id, was, is] : {std::tuple{kCreated, before.created, now.created},
                                    std::tuple{kWritten, before.written, now.written}}) {
    rows.push_back({detailsStr(id), isNew ? "" : fileTimeText(was), fileTimeText(is),
                    (isNew || was == is) ? kSame : kDiffers});
  }
  rows.push_back({detailsStr(kSize), isNew ? "" : std::to_string(before.size),
                  std::to_string(now.size), !isNew && before.size != now.size ? kDiffers : kSame});
  if (!isNew) {
    const bool content = bits & kContentBit;
    rows.push_back({detailsStr(kContent), "", detailsStr(content ? kContentChanged : kContentSame),
                    content ? kDiffers : kSame});
    // No security row means that security was not tested, which is different from a row saying it
    // is unchanged.
    if (bits & kSecurityTested) {
      const bool security = bits & kSecurityBit;
      rows.push_back({detailsStr(kSecurity), "",
                      detailsStr(security ? kSecurityChanged : kSecuritySame),
                      security ? kDiffers : kSame});
    }
  }
  return rows;
}

// The lists enter the splitter in the order they are created, so files_ is the left pane. As their
// parent, the splitter also deletes them.
CFrame::CFrame(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("QnFormsFrame"));
  files_ = new CQuarnList(this);
  details_ = new CQuarnList(this);
  setChildrenCollapsible(false);
}

u32 CFrame::OnViewBroadcast(u32 code) {
  files_->OnViewBroadcast(code);
  details_->OnViewBroadcast(code);
  return 0;
}

FileDetailsDlg::FileDetailsDlg(std::vector<DetailItem> items, plat::HKEY key, QWidget* owner)
    : TemplateDialog(owner), items_(std::move(items)), key_(key) {}

u32 FileDetailsDlg::setUp() {
  if (u32 e = create(kFileDetailsTemplate); e != 0) return e;
  QWidget* place = control(kPlace);
  if (!place) return plat::kErrResDamaged;
  // Taken before the stored place is applied, so the template's size is the smallest one whatever
  // was saved.
  setMinimumSize(size());
  frame_ = new CFrame(this);
  frame_->setGeometry(place->geometry());
  place->hide();
  frame_->show();
  frame_->files()->AddColumns(kFileTitle, 1, key_, kFilesColumns);
  frame_->details()->AddColumns(kDetailTitles, 3, key_, kDetailColumns);
  for (CQuarnList* l : {frame_->files(), frame_->details()}) {
    l->setRootIsDecorated(false);
    l->setFont(font());
  }
  frame_->files()->header()->setStretchLastSection(true);
  setAnchor(kFolder, plat::ui::kAnchorLeft | plat::ui::kAnchorTop | plat::ui::kAnchorRight);
  setAnchor(kFileDetailsOk, plat::ui::kAnchorRight | plat::ui::kAnchorBottom);
  // The frame is no control of the template: it follows the placeholder's margins by hand.
  setAnchor(kPlace, plat::ui::kAnchorLeft | plat::ui::kAnchorTop | plat::ui::kAnchorRight |
                        plat::ui::kAnchorBottom);
  if (auto* edit = control<QPlainTextEdit>(kFolder)) edit->setFocusPolicy(Qt::NoFocus);

  // Applied after the anchors are set and the frame exists, so the resulting resize moves them
  // along. A missing or unusable stored place leaves the template's geometry.
  StoredRect r{};
  QRect placeRect;
  if (ReadRegistry(key_, kSizeValue, &r, sizeof r) == 0 && placeFromStored(r, &placeRect)) {
    setGeometry(placeRect);
  }
  CQuarnList* files = frame_->files();
  for (size_t i = 0; i < items_.size(); ++i) {
    auto* row = new QTreeWidgetItem(files);
    row->setText(
        0, QString::fromStdString(afterLastSeparator(friendlyName(items_[i].item, std::string()))));
    // The row carries its index into items_, so showItem does not depend on the position in the
    // list.
    row->setData(0, Qt::UserRole, static_cast<int>(i));
  }
  // The current item is null when the list has none left; the details then stay as they are.
  connect(files, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now) {
    if (now) showItem(now->data(0, Qt::UserRole).toInt());
  });
  if (files->topLevelItemCount() > 0) {
    files->setCurrentItem(files->topLevelItem(0));
    files->topLevelItem(0)->setSelected(true);
    // Called directly too, in case the first row was already current and setCurrentItem sent no
    // signal. showItem clears the table first, so running twice adds no duplicate rows.
    showItem(0);
  }
  if (QWidget* ok = control(kFileDetailsOk)) ok->setFocus();
  return 0;
}

void FileDetailsDlg::resizeEvent(QResizeEvent* e) {
  TemplateDialog::resizeEvent(e);
  // A resize can arrive before setUp has made the frame. The base class runs first because the
  // frame copies the placeholder's geometry as it stands after that.
  if (frame_) {
    if (QWidget* place = control(kPlace)) frame_->setGeometry(place->geometry());
    if (shown_) fitDetailColumns();
  }
}

void FileDetailsDlg::showEvent(QShowEvent* e) {
  TemplateDialog::showEvent(e);
  // The panes have their widths only now.
  if (!shown_ && frame_) {
    // Done once, so hiding and showing the dialog again does not undo a splitter position the user
    // has dragged.
    shown_ = true;
    frame_->OnViewBroadcast(VIEW_EQUAL_WIDTHS);
    // The details hold the longer texts: they get two thirds of the width, the names the rest.
    const int whole = frame_->width();
    // The remainder of the division goes to the details: a width of 100 gives 33 and 67, which
    // together fill the frame.
    frame_->setSizes({whole / 3, whole - whole / 3});
    fitDetailColumns();
  }
}

void FileDetailsDlg::keyPressEvent(QKeyEvent* e) {
  // Keys that helpKey does not take go to the base class, so the dialog's usual keys keep working.
  if (!helpKey(this, e, kHelp)) TemplateDialog::keyPressEvent(e);
}

void FileDetailsDlg::showItem(int index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
  const DetailItem& d = items_[static_cast<size_t>(index)];
  // The computer name is added only here, in the folder line; the list on the left shows just the
  // last part of the name.
  setText(kFolder, beforeLastSeparator(friendlyName(d.item, d.computer)));
  CQuarnList* details = frame_->details();
  details->clear();
  for (const DetailRow& r : detailRows(d)) {
    auto* row = new QTreeWidgetItem(details);
    row->setText(0, QString::fromStdString(r.type));
    row->setText(1, QString::fromStdString(r.previous));
    row->setText(2, QString::fromStdString(r.current));
    row->setData(0, Qt::UserRole, r.image);
    for (int c = 1; c < 3; ++c) row->setToolTip(c, row->text(c));
  }
  fitDetailColumns();
}

// The values are read whole: the labels take what they need, the previous and the current values
// share the rest by what they hold; a value still longer shows whole in its tip.
void FileDetailsDlg::fitDetailColumns() {
  CQuarnList* details = frame_->details();
  const int width = details->viewport()->width();
  // Without a laid-out viewport there is nothing to share out.
  if (width <= 0) return;
  details->resizeColumnToContents(0);
  // The label column is capped at two fifths: in a viewport of 500 it gets at most 200, so long
  // labels cannot squeeze out the values.
  const int label = std::min(details->columnWidth(0), 2 * width / 5);
  const int rest = std::max(0, width - label);
  // What the rows hold, without the titles: an empty previous column takes only what is left.
  const auto wants = [details](int column) {
    int most = 0;
    for (int i = 0; i < details->topLevelItemCount(); ++i)
      most = std::max(
          most, details->fontMetrics().horizontalAdvance(details->topLevelItem(i)->text(column)));
    // An empty column wants 0, without margins, so that it claims no share below.
    return most ? most + 2 * details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8 : 0;
  };
  const int previousWants = wants(1), currentWants = wants(2);
  // The current values are served first and the previous column takes what is left. With rest 380
  // and wants of 100 and 150, previous gets 230 and current 150.
  int previous = rest - currentWants;
  // Too little room for both, so rest is split in proportion to the wants: 300 and 300 in 380 give
  // 190 each. A negative remainder ends up here too; with an empty previous column the result is
  // 0.
  if (previous < previousWants)
    previous = rest * previousWants / std::max(1, previousWants + currentWants);
  details->setColumnWidth(0, label);
  details->setColumnWidth(1, previous);
  details->setColumnWidth(2, rest - previous);
}

// QDialog's accept and reject both lead here, so the place is saved however the dialog is closed.
// The result of the write is not checked, and a failure does not keep the dialog open.
void FileDetailsDlg::done(int r) {
  if (frame_) frame_->details()->OnViewBroadcast(VIEW_STORE_WIDTHS);
  const StoredRect stored = toStored(geometry());
  WriteRegistry(key_, kSizeValue, &stored, sizeof stored);
  TemplateDialog::done(r);
}

}  // namespace forms

// True means the dialog was shown, whichever way it was closed. A null or empty array still opens
// it, with an empty list.
QN_API bool dlgFileDetails(const FoundItemArray* items, plat::HKEY key, QWidget* owner) {
  try {
    std::vector<forms::DetailItem> copies;
    if (items && items->items) {
      for (u32 i = 0; i < items->count; ++i) {
        const FoundItem* it = items->items[i];
        if (!it) continue;
        forms::DetailItem d{*it, it->moveTarget ? it->moveTarget : "",
                            forms::serverComputer(it->session)};
        // The target was copied into a string of its own above. Clearing the pointer keeps the
        // copied item from referring to the caller's memory.
        d.item.moveTarget = nullptr;
        copies.push_back(std::move(d));
      }
    }
    forms::FileDetailsDlg dlg(std::move(copies), key, owner);
    if (dlg.setUp() != 0) return false;
    dlg.exec();
    return true;
  } catch (const std::bad_alloc&) {
    // Only running out of memory is turned into a false result; other exceptions pass through to
    // the caller.
    return false;
  }
}
