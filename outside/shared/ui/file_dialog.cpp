// The areas dialog: the user walks the folders of this computer and collects files and folders
// into the list of areas. For another computer's session only typed names can be added, since
// its folders cannot be walked from here.
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>

#include "outside/shared/ui/qnshared_ui.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "platform/ui/resource_chain.h"

namespace {

constexpr u32 kTemplate = 199;
constexpr u32 kFolderList = 1031, kName = 1032, kTypes = 1040, kAreas = 1033;
constexpr u32 kAdd = 1034, kRemove = 1035, kLookIn = 1030, kUp = 1037;
// Both trees keep the full path of a row under this role. A path ending in "/" is a folder, any
// other is taken as a file; openRow and addArea go by that ending alone.
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kFolderImage = 20, kFileImage = 24;
constexpr u32 kFolderListTitle = 135, kAreasTitle = 136, kUpTip = 137;

QString resText(u32 id) { return QString::fromStdString(plat::ui::currentChain().string(id)); }

class AreasDlg : public CQuarnDlg {
 public:
  AreasDlg(bool local, std::vector<std::string>& paths, QWidget* owner)
      : CQuarnDlg(0, kTemplate, owner), local_(local), paths_(paths) {}

  // The connections and the enabling come before the first enter, which fills the folder list. The
  // areas already chosen go through addArea, so empty or repeated paths in them are dropped here.
  bool OnInitDialog() override {
    if (!CQuarnDlg::OnInitDialog()) return false;
    CenterWindow();
    for (u32 id : {kFolderList, kAreas})
      if (auto* list = control<QTreeWidget>(id)) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setHeaderLabels({resText(id == kFolderList ? kFolderListTitle : kAreasTitle)});
      }
    // The up button draws no face of its own: the style's arrow, and a tip that says it.
    if (auto* up = control<QAbstractButton>(kUp)) {
      up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
      up->setToolTip(resText(kUpTip));
    }
    for (const std::string& p : paths_) addArea(QString::fromStdString(p));
    if (auto* types = control<QComboBox>(kTypes)) {
      types->addItem("*");
      types->setEditable(true);
      // The pattern box is editable, so each change of its text lists the folder again. Connecting
      // after the "*" was added keeps that first item from causing a fill.
      connect(types, &QComboBox::currentTextChanged, this, [this] { fill(); });
    }
    if (auto* lookIn = control<QComboBox>(kLookIn)) {
      // The activated signal comes only from the user's choice, so the clear and setCurrentIndex
      // calls in enter do not lead back into enter.
      connect(lookIn, &QComboBox::activated, this,
              [this, lookIn](int index) { enter(lookIn->itemData(index).toString()); });
    }
    connect(this, &plat::ui::TemplateDialog::notify, this, [this](unsigned id, int code) {
      if (id == kFolderList && code == plat::ui::kActivated) openRow();
    });
    // For another computer's session the browsing controls are off and folder_ stays empty, while
    // the name box and the list of areas still work.
    for (u32 id : {kFolderList, kLookIn, kUp, kTypes}) enable(id, local_);
    if (local_) enter(QDir::homePath());
    return true;
  }
  const QString& folder() const { return folder_; }
  // Goes into a folder of this computer.
  void enter(const QString& path) {
    const QDir dir(path);
    // A folder that is gone or was never there leaves the current folder and both lists as they
    // were.
    if (!dir.exists()) return;
    folder_ = dir.absolutePath();
    if (auto* lookIn = control<QComboBox>(kLookIn)) {
      lookIn->clear();
      QString at = folder_;
      // Walks up from the folder, putting each parent in front: "/home/u" gives "/", "/home",
      // "/home/u". The root is its own parent, which ends the loop, and the last entry is the
      // folder itself.
      for (;;) {
        lookIn->insertItem(0, at, at);
        const QString up = QFileInfo(at).absolutePath();
        if (up == at) break;
        at = up;
      }
      lookIn->setCurrentIndex(lookIn->count() - 1);
    }
    fill();
  }

 protected:
  // True means the command is dealt with here and the dialog stays open; false leaves it to the
  // base class.
  bool onCommand(u32 id) override {
    switch (id) {
      case kAdd:
        add();
        return true;
      case kRemove:
        remove();
        return true;
      case kUp:
        if (local_) enter(QFileInfo(folder_).absolutePath());
        return true;
      case 1:
        // Enter after typing a name means that name too: it is added before the list is taken.
        if (!QString::fromStdString(text(kName)).trimmed().isEmpty()) add();
        // The caller's vector is rewritten only on OK, from the rows as they stand, so a cancelled
        // dialog leaves it alone.
        paths_.clear();
        if (auto* areas = control<QTreeWidget>(kAreas)) {
          for (int i = 0; i < areas->topLevelItemCount(); ++i)
            paths_.push_back(areas->topLevelItem(i)->data(0, kPathRole).toString().toStdString());
        }
        return false;  // closes
      default:
        return false;
    }
  }

 private:
  // Lists folder_ afresh, folders first and then files, each by name. The pattern narrows only the
  // files, so with "*.txt" the user can still walk into every folder listed. An empty pattern
  // counts as "*".
  void fill() {
    auto* list = control<QTreeWidget>(kFolderList);
    if (list == nullptr || folder_.isEmpty()) return;
    list->clear();
    const CImageList* images = GetCommonImageList();
    auto* types = control<QComboBox>(kTypes);
    const QString pattern = types && !types->currentText().isEmpty() ? types->currentText() : "*";
    const QDir dir(folder_);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      auto* row = new QTreeWidgetItem(list, QStringList{f.fileName()});
      row->setIcon(0, images->icon(kFolderImage));
      // The added slash is what marks this row as a folder for openRow and addArea.
      row->setData(0, kPathRole, f.absoluteFilePath() + "/");
    }
    for (const QFileInfo& f : dir.entryInfoList({pattern}, QDir::Files, QDir::Name)) {
      auto* row = new QTreeWidgetItem(list, QStringList{f.fileName()});
      row->setIcon(0, images->icon(kFileImage));
      row->setData(0, kPathRole, f.absoluteFilePath());
    }
  }
  // Not open(): that would override QDialog::open.
  void openRow() {
    auto* list = control<QTreeWidget>(kFolderList);
    QTreeWidgetItem* row = list ? list->currentItem() : nullptr;
    if (row == nullptr) return;
    // The path is copied out first because enter refills the list, which destroys this row.
    const QString path = row->data(0, kPathRole).toString();
    if (path.endsWith('/')) {
      enter(path);
    } else {
      addArea(path);
    }
  }
  void addArea(const QString& path) {
    auto* areas = control<QTreeWidget>(kAreas);
    if (areas == nullptr || path.isEmpty()) return;
    // Paths are compared as exact text, so "/data" and "/data/" count as two areas.
    for (int i = 0; i < areas->topLevelItemCount(); ++i)
      if (areas->topLevelItem(i)->data(0, kPathRole).toString() == path) return;
    auto* row = new QTreeWidgetItem(areas, QStringList{path});
    row->setIcon(0, GetCommonImageList()->icon(path.endsWith('/') ? kFolderImage : kFileImage));
    row->setData(0, kPathRole, path);
  }
  void add() {
    // A typed name first (relative ones to the folder shown), else the chosen rows.
    const QString typed = QString::fromStdString(text(kName)).trimmed();
    if (!typed.isEmpty()) {
      const bool absolute = typed.startsWith('/') || typed.startsWith("\\\\");
      // With "/home/u" shown, "docs" becomes "/home/u/docs". For another computer the text is kept
      // as typed, since there is no folder here to resolve it against.
      addArea(absolute || !local_ ? typed : QDir(folder_).filePath(typed));
      setText(kName, "");
      return;
    }
    if (auto* list = control<QTreeWidget>(kFolderList)) {
      for (QTreeWidgetItem* row : list->selectedItems())
        addArea(row->data(0, kPathRole).toString());
    }
  }
  void remove() {
    auto* areas = control<QTreeWidget>(kAreas);
    if (areas == nullptr) return;
    // selectedItems returns its own list, so deleting rows while going through it is sound;
    // deleting an item also takes it out of the tree.
    for (QTreeWidgetItem* row : areas->selectedItems()) delete row;
  }

  bool local_;
  // Refers to the vector passed to the constructor, which must outlive the dialog.
  std::vector<std::string>& paths_;
  QString folder_;
};

}  // namespace

// Returns 1 with *paths replaced when the user confirms at least one area. A null pointer, a
// cancel or an empty list gives 0 and leaves *paths untouched.
QN_API int DoFileDialog(u32 session, std::vector<std::string>* paths, QWidget* owner) {
  if (paths == nullptr) return 0;
  const bool local = session == 0 || session == comGetLocal();
  // The dialog edits this copy, so the caller's list changes only on success.
  std::vector<std::string> chosen = *paths;
  AreasDlg dlg(local, chosen, owner);
  if (dlg.DoModal() != 1 || chosen.empty()) return 0;
  *paths = std::move(chosen);
  return 1;
}
