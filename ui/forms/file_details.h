// dlgFileDetails: what is known about a set of found files, in a window with the list of files
// beside the details of the selected one. The items are copied when the window opens, so records
// the caller's store drops meanwhile do not matter.
#pragma once
#include <QSplitter>
#include <string>
#include <vector>

#include "platform/ui/template_dialog.h"
#include "platform/win/registry.h"
#include "ui/forms/quarn_list.h"
#include "ui/forms/results_job.h"

// TRUE after the window was closed, FALSE when it could not be made.
QN_API bool dlgFileDetails(const FoundItemArray* items, plat::HKEY key, QWidget* owner);

namespace forms {

// One found item as the window keeps it.
struct DetailItem {
  FoundItem item;  // moveTarget cleared
  std::string moveTarget;
  std::string computer;  // of the item's server; empty for the local one
};

// A details row: type, previous value, current value, image (10 a difference or problem, 11
// none).
struct DetailRow {
  std::string type, previous, current;
  int image;
};
std::vector<DetailRow> detailRows(const DetailItem& item);
// "[ a r h s c ]" with the letters of the set attributes upper-cased (where the text has them).
std::string attributeText(const std::string& pattern, u32 attributes);

// The frame of the two panes; passes the views' broadcast on to each of them.
class CFrame : public QSplitter {
 public:
  explicit CFrame(QWidget* parent);
  u32 OnViewBroadcast(u32 code);
  CQuarnList* files() const { return files_; }
  CQuarnList* details() const { return details_; }

 private:
  CQuarnList* files_;
  CQuarnList* details_;
};

class FileDetailsDlg : public plat::ui::TemplateDialog {
 public:
  FileDetailsDlg(std::vector<DetailItem> items, plat::HKEY key, QWidget* owner);
  u32 setUp();
  CFrame* frame() const { return frame_; }
  // Shows the item's details (the row of the files pane selected).
  void showItem(int index);
  void fitDetailColumns();

 protected:
  void done(int r) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::vector<DetailItem> items_;
  plat::HKEY key_;
  CFrame* frame_ = nullptr;
  bool shown_ = false;
};

}  // namespace forms
