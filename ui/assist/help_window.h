// The help window: CHelpFrame holds the toolbar and the help view; the view's browser asks the
// view before it goes anywhere. Pages stay inside the help folder; web addresses go to the user's
// browser and mail addresses to the mail program, each as one argument; anything else is
// refused. UI thread only, except HelpFrame::showMessage, which any thread may call.
#pragma once

#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/template_dialog.h"
#include "ui/assist/help_contents.h"
#include "ui/assist/help_history.h"

class QLabel;
class QToolBar;

namespace qn::assist {

// WM_SHOW_HELP codes and the command codes of code 3.
enum : uint32_t {
  kShowAddress = 0,
  kShowHelpId = 1,
  kShowAndFind = 2,
  kShowCommand = 3,
};
enum : uint32_t {
  kCmdBack = 1,
  kCmdForward = 2,
  kCmdPrevious = 4,
  kCmdNext = 8,
  kCmdHome = 32,
  kCmdFind = 128,
  kCmdFindInHelp = 256,
  kCmdFindNext = 512,
};
// Toolbar commands.
enum : uint32_t {
  kIdContents = 32886,
  kIdHome = 32885,
  kIdBack = 32887,
  kIdForward = 32889,
  kIdUp = 32930,
  kIdPrevious = 32890,
  kIdNext = 32891,
  kIdFind = 32922,
  kIdFindInHelp = 32923,
  kIdFindNext = 32924,
  kIdReload = 32936,
};

// The host's callback: (code, value); value may carry a pointer.
using HelpCallback = void (*)(uint32_t code, uintptr_t value);

class HelpView;

// A picture of the help in a window of its own, sized to the picture (within the screen). Its
// place is the user's "HelpImage" rectangle, stored when it closes; Escape closes it.
class HelpImageWnd : public plat::ui::TemplateDialog {
 public:
  explicit HelpImageWnd(QWidget* owner);
  // Shows the picture of a local file, replacing the one shown; false when it cannot be read.
  bool showPicture(const QString& path);
  const QString& picturePath() const { return path_; }
  QLabel* label() const { return label_; }

 protected:
  // Closing (also Escape) stores the place and destroys the window.
  void done(int result) override;

 private:
  QLabel* label_ = nullptr;
  QString path_;
  bool sized_ = false;
};

class HelpBrowser : public QTextBrowser {
 public:
  HelpBrowser(HelpView* view, QWidget* parent);

 protected:
  void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  HelpView* view_;
};

class HelpView : public QWidget {
  Q_OBJECT
 public:
  HelpView(const std::string& helpFolder, const std::string& programFolder, QWidget* parent);

  // Where the browser may go: true to load `url` (possibly replaced by a page around a picture).
  bool beforeNavigate(QUrl& url);
  void go(const std::string& address);
  void showHelpId(uint32_t helpId);
  void command(uint32_t code);
  void goHome();

  HelpBrowser* browser() const { return browser_; }
  const HelpHistory& history() const { return history_; }
  const HelpContents& contents() const { return contents_; }
  const std::string& helpFolder() const { return folder_; }
  std::string homePage() const { return folder_ + "title.htm"; }
  uint32_t availability() const { return availability_; }
  void setSearchText(const std::string& text) { searchText_ = text; }
  const std::string& searchText() const { return searchText_; }
  // The pages of the last search and the one chosen (-1 when none).
  void setFoundPages(std::vector<std::string> pages, int index = 0) {
    found_ = std::move(pages);
    foundIndex_ = found_.empty() ? -1 : std::clamp(index, 0, static_cast<int>(found_.size()) - 1);
  }
  const std::vector<std::string>& foundPages() const { return found_; }
  int foundIndex() const { return foundIndex_; }
  // The window of pictures opened apart; null when none is open.
  HelpImageWnd* pictureWindow() const { return picture_; }
  // Finds the search text from the cursor on; false when the page has no further occurrence.
  bool findInPage();
  void findNext();
  void find();
  void goAndFind(const std::string& address);
  plat::ui::ResourceChain& resources() const { return *chain_; }

 signals:
  void availabilityChanged(uint32_t bits);

 private:
  void loaded();
  QUrl urlOf(const std::string& address) const;
  bool insideHelp(const QString& path) const;

  std::string folder_;
  HelpContents contents_;
  HelpHistory history_;
  HelpBrowser* browser_;
  std::string searchText_;
  std::vector<std::string> found_;
  int foundIndex_ = -1;
  bool findOnLoad_ = false;
  uint32_t availability_ = 0;
  QPointer<HelpImageWnd> picture_;
  // The resources of the module that made the view: keys and clicks come outside its exports.
  plat::ui::ResourceChain* chain_;
};

class HelpFrame : public QWidget {
  Q_OBJECT
 public:
  HelpFrame(const std::string& helpFolder, const std::string& programFolder, QWidget* parent);
  ~HelpFrame() override;

  // WM_SHOW_HELP: on the frame's thread, a blocking call from any other.
  void showMessage(uint32_t code, uintptr_t value);
  void setCallback(HelpCallback callback) { callback_ = callback; }
  void broadcast(uint32_t code, uintptr_t value);
  HelpView* view() const { return view_; }
  QToolBar* toolBar() const { return toolBar_; }

  // Whether a frame pointer still names a live frame.
  static bool alive(const HelpFrame* frame);

 private:
  void handle(uint32_t code, uintptr_t value);
  void onAvailability(uint32_t bits);
  void onCommand(uint32_t id);

  HelpView* view_;
  QToolBar* toolBar_ = nullptr;
  HelpCallback callback_ = nullptr;
  uint32_t lastBits_ = 0xFFFFFFFF;
};

// The flow-help pane: a help frame docked inside a host window. Its rectangle in the host is the
// setting "FlowHelp"; a stored rectangle that lies outside the host is not used.
class FlowHelpPane : public QWidget {
 public:
  FlowHelpPane(HelpFrame* frame, bool ownFrame, QWidget* host);
  ~FlowHelpPane() override;
  HelpFrame* frame() const { return frame_; }
  // Gives the frame back, hidden, to the pane's parent (when the pane did not make it).
  void release();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<HelpFrame> frame_;
  bool ownFrame_;
};

// A stored rectangle (left, top, right, bottom) that may be used inside `area`: not empty, and at
// least partly inside.
bool usableRect(const int32_t stored[4], const QRect& area);

}  // namespace qn::assist
