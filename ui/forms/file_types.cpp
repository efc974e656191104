// The file types dialog: rename extensions of infected files per file extension, or a choice of
// extensions.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <cstring>
#include <map>

#include "outside/shared/qnshared.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/format_text.h"
#include "platform/res/resource_image.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/registry.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/forms/common_dialogs.h"
#include "ui/forms/qnforms.h"

namespace forms {

namespace {

constexpr u32 kFileTypesTemplate = 1622, kList = 1140, kShowAll = 1009, kFileTypesOk = 1;
constexpr u32 kDescription = 8346, kType = 8347, kBefore = 8348, kAfter = 8349;
constexpr u32 kUnknown = 8333, kChangeTitle = 118, kFileTypesHelp = 0x4002;
// Each row keeps its state in item data: kChanged on column 0 says whether OK has to write the
// row, and kPrevious on column 2 holds the last accepted rename, which an emptied edit falls back
// to.
constexpr int kChanged = Qt::UserRole, kPrevious = Qt::UserRole + 1;

std::string typesStr(u32 id) { return plat::ui::currentChain().string(id); }

}  // namespace

// The map orders the result by extension and holds one entry per suffix. Suffixes with an inner
// dot, such as "tar.gz", are left out; typesExtension also yields just the part from the last dot.
std::vector<TypesSource::Type> TypesSource::types() {
  std::map<std::string, std::string> found;
  for (const QMimeType& t : QMimeDatabase().allMimeTypes()) {
    for (const QString& suffix : t.suffixes()) {
      if (suffix.isEmpty() || suffix.contains('.')) continue;
      // emplace leaves an existing entry alone, so when two MIME types share a suffix the first
      // one's comment stays. Lower-casing comes first, so "C" and "c" count as one suffix.
      found.emplace(suffix.toLower().toStdString(), t.comment().toStdString());
    }
  }
  std::vector<Type> out;
  for (auto& [ext, description] : found) out.push_back({ext, description});
  return out;
}

// The last argument true asks ReadWriteRenameType to read; setRename passes false to write. A
// failed read gives an empty string, which fill takes as "no rename set".
std::string TypesSource::renameOf(const std::string& dotExtension) {
  char value[260] = {};
  return ReadWriteRenameType(dotExtension.c_str(), value, true) ? value : std::string();
}

u32 TypesSource::setRename(const std::string& dotExtension, const std::string& value) {
  char text[260] = {};
  // Copies at most 259 bytes. strncpy adds no terminator when it fills its count, but the array
  // starts zeroed, so the last byte stays 0.
  std::strncpy(text, value.c_str(), sizeof text - 1);
  // Removing a setting that is not there is no failure.
  if (!ReadWriteRenameType(dotExtension.c_str(), text, false) && !value.empty()) {
    return plat::kErrWriteFault;
  }
  return 0;
}

std::string TypesSource::description(const std::string& dotExtension) {
  return ReadTypeDescription(dotExtension.c_str());
}

// Changes the second character of the extension, which is index 2 once the dot is in front: "exe"
// becomes ".exe", then ".e_e", and "e_e" is returned. An extension that already has '_' there gets
// '-', so the proposal differs from the input. With fewer than two characters there is nothing to
// replace and '_' is appended: "c" gives "c_".
std::string proposeRename(const std::string& extension) {
  const std::string dotted = "." + extension;
  if (dotted.size() < 3) return extension + "_";
  std::string p = dotted;
  p[2] = p[2] == '_' ? '-' : '_';
  return p.substr(1);
}

// The result includes the dot: "dir.d/a.tar.gz" gives ".gz". Cutting at the last slash of either
// kind first keeps a dot in a directory name from counting. A name without a dot, or ending in
// one, gives an empty string.
std::string typesExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

FileTypesDlg::FileTypesDlg(std::shared_ptr<TypesSource> source, u32 mode, std::string extension,
                           QWidget* owner)
    : TemplateDialog(owner),
      source_(std::move(source)),
      mode_(mode),
      extension_(std::move(extension)) {}

// Must succeed before the dialog is run; both exports give up on a non-zero result. The columns
// and handlers are made before fill, which writes into those columns and reads the "show all" box.
u32 FileTypesDlg::setUp() {
  if (u32 e = create(kFileTypesTemplate); e != 0) return e;
  auto* list = control<QTreeWidget>(kList);
  if (!list) return plat::kErrResDamaged;
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setAlternatingRowColors(true);
  QPalette pal = list->palette();
  pal.setColor(QPalette::AlternateBase, pal.color(QPalette::ToolTipBase));
  list->setPalette(pal);
  list->installEventFilter(this);

  const QFontMetrics fm(list->font());
  // The two rename columns share one width, that of the wider title plus 10 pixels, so both titles
  // fit in either language.
  const int w = std::max(fm.horizontalAdvance(QString::fromStdString(typesStr(kBefore))),
                         fm.horizontalAdvance(QString::fromStdString(typesStr(kAfter)))) +
                10;
  const int scroll = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The description column takes what the frame, the two rename columns and a vertical scroll bar
  // leave. A list 400 wide with frame 1, w 60 and scroll bar 16 gives 400 - 2 - 120 - 16 = 262.
  // The floor of 10 keeps the column visible in a very narrow list.
  const int first = std::max(10, list->width() - 2 * list->frameWidth() - 2 * w - scroll);
  if (selecting()) {
    list->setColumnCount(2);
    list->setHeaderLabels(
        {QString::fromStdString(typesStr(kDescription)), QString::fromStdString(typesStr(kType))});
    // One column takes the room of the two rename columns, so the width computed for the first
    // column fits both layouts.
    list->setColumnWidth(1, 2 * w);
  } else {
    list->setColumnCount(3);
    list->setHeaderLabels({QString::fromStdString(typesStr(kDescription)),
                           QString::fromStdString(typesStr(kBefore)),
                           QString::fromStdString(typesStr(kAfter))});
    list->setColumnWidth(1, w);
    list->setColumnWidth(2, w);
    // Edit triggers are switched off above, so a double click is what opens the editor, and it
    // opens on the rename column whichever cell was hit.
    connect(list, &QTreeWidget::itemDoubleClicked, this,
            [list](QTreeWidgetItem* item) { list->editItem(item, 2); });
    // Runs for changes made by code too, its own included. Storing kPrevious fires it again with
    // text and kPrevious equal, and setting kChanged fires it for column 0; both return early, so
    // the nesting ends. Code that must bypass these rules blocks the list's signals.
    connect(list, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
      if (column != 2) return;
      const QString now = item->text(2);
      const QString before = item->data(2, kPrevious).toString();
      if (now == before) return;
      if (now.isEmpty()) {
        item->setText(2, before);  // an emptied label edit changes nothing
        return;
      }
      item->setData(2, kPrevious, now);
      item->setData(0, kChanged, true);
    });
  }
  list->setColumnWidth(0, first);
  // Set before fill, which reads the box to decide which types to list.
  if (auto* b = control<QAbstractButton>(kShowAll)) b->setChecked(mode_ & TYPES_SHOW_ALL);
  fill();
  if (!extension_.empty() && !selecting()) {
    enable(kShowAll, false);
    // The caller may pass "exe" or ".exe"; the rows hold the form without the dot.
    const std::string bare = extension_[0] == '.' ? extension_.substr(1) : extension_;
    setWindowTitle(QString::fromStdString(plat::formatText(typesStr(kChangeTitle), {bare})));
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && !row; ++i) {
      if (list->topLevelItem(i)->text(1).toStdString() == bare) row = list->topLevelItem(i);
    }
    // An extension that fill did not list gets a row of its own at the end, editable like the
    // others.
    if (!row) {
      row = new QTreeWidgetItem(list);
      std::string d = source_->description("." + bare);
      row->setText(0, QString::fromStdString(d.empty() ? typesStr(kUnknown) : d));
      row->setText(1, QString::fromStdString(bare));
      row->setFlags(row->flags() | Qt::ItemIsEditable);
    }
    const QString proposal = QString::fromStdString(proposeRename(bare));
    // With signals blocked the handler does not run, so text, kPrevious and kChanged are set here
    // together. The row counts as changed from the start, and OK writes the proposal even if the
    // user edits nothing.
    list->blockSignals(true);
    row->setText(2, proposal);
    row->setData(2, kPrevious, proposal);
    row->setData(0, kChanged, true);
    list->blockSignals(false);
    list->clearSelection();
    list->setCurrentItem(row);
    row->setSelected(true);
  }
  return 0;
}

void FileTypesDlg::fill() {
  auto* list = control<QTreeWidget>(kList);
  // Without the block, setting a row's text would reach the itemChanged handler and mark the
  // untouched row as changed.
  list->blockSignals(true);
  list->clear();
  auto* all = control<QAbstractButton>(kShowAll);
  const bool showAll = all && all->isChecked();
  for (const TypesSource::Type& t : source_->types()) {
    const std::string rename = source_->renameOf("." + t.extension);
    // When the box is off, just the types that have a rename are listed. This also holds when
    // selecting, where the rename itself is not shown.
    if (!showAll && rename.empty()) continue;
    auto* row = new QTreeWidgetItem(list);
    row->setText(
        0, QString::fromStdString(t.description.empty() ? typesStr(kUnknown) : t.description));
    row->setText(1, QString::fromStdString(t.extension));
    if (!selecting()) {
      row->setText(2, QString::fromStdString(rename));
      row->setData(2, kPrevious, QString::fromStdString(rename));
      row->setFlags(row->flags() | Qt::ItemIsEditable);
    }
    row->setData(0, kChanged, false);
  }
  list->blockSignals(false);
}

std::vector<FileTypesDlg::Row> FileTypesDlg::rows() const {
  std::vector<Row> out;
  auto* list = control<QTreeWidget>(kList);
  for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* r = list->topLevelItem(i);
    out.push_back(
        {r->text(1).toStdString(), r->text(2).toStdString(), r->data(0, kChanged).toBool()});
  }
  return out;
}

void FileTypesDlg::editRename(int row, const std::string& value) {
  auto* list = control<QTreeWidget>(kList);
  if (selecting() || !list || row < 0 || row >= list->topLevelItemCount()) return;
  // Signals stay on here, so the value goes through the itemChanged handler like a typed one: a
  // new text marks the row changed and an empty one is put back to the old text.
  list->topLevelItem(row)->setText(2, QString::fromStdString(value));
}

void FileTypesDlg::clearSelectedRenames() {
  auto* list = control<QTreeWidget>(kList);
  if (selecting() || !list) return;
  // Here an empty rename is meant, but the itemChanged handler would restore the old text, so it
  // is kept out. The row is marked changed with an empty value, which OK hands to setRename as a
  // removal.
  list->blockSignals(true);
  for (QTreeWidgetItem* r : list->selectedItems()) {
    r->setText(2, QString());
    r->setData(2, kPrevious, QString());
    r->setData(0, kChanged, true);
  }
  list->blockSignals(false);
}

bool FileTypesDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control(kList) && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    clearSelectedRenames();
    // The key is consumed even when nothing was cleared, so the list does not see it.
    return true;
  }
  return TemplateDialog::eventFilter(watched, event);
}

void FileTypesDlg::keyPressEvent(QKeyEvent* e) {
  if (!helpKey(this, e, kFileTypesHelp)) TemplateDialog::keyPressEvent(e);
}

bool FileTypesDlg::onNotify(u32 id, int code) {
  if (id == kShowAll && code == plat::ui::kClicked) {
    fill();
    return true;
  }
  return false;
}

bool FileTypesDlg::onCommand(u32 id) {
  if (id != kFileTypesOk) return false;
  auto* list = control<QTreeWidget>(kList);
  if (selecting()) {
    // Starts afresh and joins the selected extensions in list order, without dots: rows "doc" and
    // "exe" give "doc,exe". No selection gives an empty string.
    selection_.clear();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* r = list->topLevelItem(i);
      if (!r->isSelected()) continue;
      if (!selection_.empty()) selection_ += ',';
      selection_ += r->text(1).toStdString();
    }
  } else {
    for (const Row& r : rows()) {
      if (!r.changed) continue;
      const std::string ext = "." + r.extension;
      // A setting that could not be written is said, not lost in silence.
      if (const u32 e = source_->setRename(ext, r.rename); e != 0) {
        ErrorMessage(MB_QN_ERROR, e, 0, this, ext.c_str(), -1);
      }
    }
  }
  accept();
  return true;
}

}  // namespace forms

// A null extension counts as none and opens the general list. The select bit is masked out of
// mode, so a caller cannot turn this into the choice dialog. A setUp error of whatever kind is
// returned as kErrNotEnoughMemory.
QN_API u32 dlgTypesReplace(const char* extension, u32 mode, QWidget* owner) {
  try {
    forms::FileTypesDlg dlg(std::make_shared<forms::TypesSource>(), mode & ~TYPES_SELECT,
                            extension ? extension : "", owner);
    if (dlg.setUp() != 0) return plat::kErrNotEnoughMemory;
    return dlg.exec() == QDialog::Accepted ? 0 : ERROR_QN_CANCELLED;
  } catch (const std::bad_alloc&) {
    return plat::kErrNotEnoughMemory;
  }
}

QN_API u32 dlgSelectTypesReplace(std::string* types, u32 mode, QWidget* owner) {
  try {
    forms::FileTypesDlg dlg(std::make_shared<forms::TypesSource>(), mode | TYPES_SELECT, "", owner);
    if (dlg.setUp() != 0) return plat::kErrNotEnoughMemory;
    if (dlg.exec() != QDialog::Accepted) return ERROR_QN_CANCELLED;
    // Written after OK alone; on cancel or error the caller's string keeps its value. A null
    // pointer drops the choice.
    if (types) *types = dlg.selection();
    return 0;
  } catch (const std::bad_alloc&) {
    return plat::kErrNotEnoughMemory;
  }
}
