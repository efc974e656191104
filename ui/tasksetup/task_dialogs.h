// The three styles of the task settings dialog over the page framework: a tree of pages
// (TaskConfigDlg), a row of tabs (TaskTabDlg) and one page at a time (TaskWizardDlg). Each chooses
// the pages by the task's type word, validates and saves a page when the user leaves it, rebuilds
// the page set when a page changes the type word, keeps its place in "ConfConf" and shows a caption
// band or a side picture. UI thread only.
#pragma once
#include <QImage>
#include <QPointer>
#include <array>
#include <string>
#include <vector>

#include "outside/shared/ui/gradient_static.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "ui/tasksetup/task_page.h"

class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tasksetup {

// Templates of the styles.
inline constexpr u32 kWizardTemplate = 10035;
inline constexpr u32 kTabTemplate = 10036;
inline constexpr u32 kTreeTemplate = 10044;
// Words of the settings record the styles read.
inline constexpr u32 kAppearanceWord = 20;
inline constexpr u32 kDialogWord = 24;
inline constexpr u32 kShowCaption = 0x20;
inline constexpr u32 kSidePicture = 0x2;
inline constexpr u32 kAllPages = 0x40;
inline constexpr int kPictureWidth = 155, kPictureHeight = 275;
inline constexpr int kCaptionWidth = 50;
// The caption control of every style.
inline constexpr u32 kCaptionControl = 1293;
// The dialog's window rectangle in the user's settings key.
inline constexpr char kPlacementValue[] = "ConfConf";
inline constexpr char kSidePictureFile[] = "qn32_3.bmp";

// What the three styles share.
class TaskDialog : public CQuarnDlg {
  Q_OBJECT

 public:
  ~TaskDialog() override;
  // Builds the template and sets the dialog up. 0 or the template's error.
  u32 setUp();

  TaskPage* currentPage() const { return current_; }
  // The page of each table row (null where the row is not shown).
  const std::array<TaskPage*, kPageRows>& rowPages() const { return pages_; }
  // The caption band, null without one; its text is the shown page's title.
  CGradientStatic* caption() const { return caption_; }
  std::string captionText() const;
  const QImage& sidePicture() const { return picture_; }

  // Whether the settings show rows 9 to 17.
  static bool allPages();
  // Whether a stored window place meets a screen.
  static bool placeOnScreen(const QRect& place);

 protected:
  TaskDialog(TaskConfig& config, u32 templateId, QWidget* parent);

  virtual void initDialog() = 0;
  // The type word changed: rebuild the pages (save them first when asked).
  virtual void rebuild(bool save) = 0;
  virtual void movePage(bool forward) = 0;
  // Validates and saves the pages for OK; false keeps the dialog open.
  virtual bool finish() = 0;

  bool rowMeets(int row) const;
  TaskPage* makeRowPage(int row, QWidget* area);
  // Destroys every page: the providers' pages before the table's.
  void destroyPages();
  void refreshTitle();
  // Caption or side picture of the tab and wizard styles, beside the page area; the listed
  // controls move with it.
  void setUpSideArea(QWidget* pageArea, const std::vector<u32>& moved,
                     const std::vector<u32>& grown);
  void showCaption(TaskPage* page);
  // Takes over the caption control (1293) as a gradient band.
  void makeCaption(bool vertical);
  void attachToolTips(TaskPage* page);
  void toggleAllPages(u32 checkId);
  void beep();

  bool onCommand(u32 id) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  TaskConfig& config_;
  std::array<TaskPage*, kPageRows> pages_{};
  std::vector<TaskPage*> providerPages_;
  TaskPage* current_ = nullptr;
  CGradientStatic* caption_ = nullptr;  // owned by its control
  QImage picture_;
  QPoint pictureAt_;
  bool rebuilding_ = false;

 private:
  void restorePlacement();
  void storePlacement();
  void showHelp();
  bool placementRead_ = false;
};

class TaskConfigDlg : public TaskDialog {
  Q_OBJECT

 public:
  TaskConfigDlg(TaskConfig& config, QWidget* parent);
  ~TaskConfigDlg() override;
  QTreeWidget* tree() const;

 protected:
  void initDialog() override;
  void rebuild(bool save) override;
  void movePage(bool forward) override;
  bool finish() override;

 private:
  void build(int selectRow);
  void onCurrentChanged(QTreeWidgetItem* now, QTreeWidgetItem* before);
  void select(TaskPage* page);
  QRect pageArea_;
};

class TaskTabDlg : public TaskDialog {
  Q_OBJECT

 public:
  TaskTabDlg(TaskConfig& config, QWidget* parent);
  ~TaskTabDlg() override;
  QTabWidget* tabs() const;

 protected:
  void initDialog() override;
  void rebuild(bool save) override;
  void movePage(bool forward) override;
  bool finish() override;

 private:
  void addTabs();
  void addTab(TaskPage* page);
  void onCurrentChanged(int index);
  int shownIndex_ = -1;
};

class TaskWizardDlg : public TaskDialog {
  Q_OBJECT

 public:
  TaskWizardDlg(TaskConfig& config, QWidget* parent);
  int currentRow() const { return row_; }

 protected:
  void initDialog() override;
  void rebuild(bool save) override;
  void movePage(bool forward) override;
  bool finish() override;
  bool onCommand(u32 id) override;

 private:
  int nextRow(int from) const;
  int previousRow(int from) const;
  void place(TaskPage* page);
  int row_ = -1;
};

}  // namespace tasksetup
