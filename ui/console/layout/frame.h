// CFrame: a splitter frame of the console's layouts. It holds one CPaneSplitter whose panes it
// reads from the layout stream: views, nested frames and view switches (a pane whose view the user
// exchanges through its context menu). No layout has both several rows and several columns, so a
// frame is one QSplitter, horizontal for columns and vertical for rows. Frames keep their sizes,
// and switches their choice, under the UI kind's values; frames relay the view broadcast to their
// panes and work out a preferred size for a page's first layout. UI thread only.
#pragma once
#include <QSplitter>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "outside/uikit/size_info.h"
#include "outside/uikit/user_int.h"
#include "platform/ui/window_message.h"
#include "ui/console/layout/frame_sizes.h"
#include "ui/console/layout/layout_tables.h"

class CFrame;

// One pane whose view can be exchanged; at most kMaxSwitchChoices choices.
struct ViewSwitch {
  std::string name;  // value name of the stored choice
  std::vector<qn::console::SwitchChoice> choices;
  u32 selected = 0;
  int index = 0;  // the pane it occupies
};

class CPaneSplitter : public QSplitter {
 public:
  CPaneSplitter(Qt::Orientation orientation, CFrame* frame);
  ~CPaneSplitter() override;

  // Makes the pane at `index` from the element at the stream position and moves the stream
  // behind it. False when the pane cannot be made.
  bool CreatePane(LayoutStream& stream, int index);
  // A switch command (a choice's title id): shows that choice. Other commands go to the frame's
  // parent as WM_COMMAND. True when the command was a switch's.
  bool OnCommand(u32 command);
  // Sends to every pane; the last answer (within a column the rows after a non-zero answer are
  // skipped). Code 0 of the view broadcast is remembered for views switched in later.
  plat::ui::LRESULT Relay(u32 message, plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);
  // Writes every switch's choice (a choice not below the count as 0).
  void SaveSwitches();

  const std::vector<std::unique_ptr<ViewSwitch>>& switches() const { return switches_; }
  // The switch that holds a pane, or null.
  ViewSwitch* SwitchOf(const QWidget* pane) const;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* makeView(LayoutStream& stream, QWidget* parent);
  void switchTo(ViewSwitch& sw, u32 choice);
  void fillMenu(QWidget* view, QWidget* menu);
  void anchorBottomPane();

  CFrame* frame_;
  std::vector<std::unique_ptr<ViewSwitch>> switches_;
  plat::ui::LPARAM broadcastValue_ = 0;
  bool switchesSaved_ = false;
};

class CFrame : public QWidget {
 public:
  // Makes a frame from the stream behind its code (columns, rows, name, then the panes) and moves
  // the stream behind it; null when a pane cannot be made.
  static CFrame* Make(LayoutStream& stream, QWidget* parent, CTask* task);
  // The view class of a frame pane: reads the stream that the splitter making it has pending.
  static QWidget* MakePending(QWidget* parent, CTask* task);
  ~CFrame() override;

  const std::string& name() const { return name_; }
  CTask* task() const { return task_; }
  CPaneSplitter* splitter() const { return splitter_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  QWidget* pane(int column, int row) const;

  // The current sizes of the columns and rows.
  qn::console::GridSizes CurrentSizes() const;
  void ApplySizes(const qn::console::GridSizes& sizes);

  // Stream handed to a nested frame that a pane's view class makes (null otherwise).
  struct Pending {
    LayoutStream* stream;
    CTask* task;
  };
  static Pending& pending();

 protected:
  bool event(QEvent* event) override;
  // The frame is a tab stop of its own only to be found: the keyboard goes on to its first pane,
  // or back past the frame when it came backwards.
  void focusInEvent(QFocusEvent* event) override;

 private:
  CFrame(QWidget* parent, CTask* task);
  bool build(LayoutStream& stream);
  plat::ui::LRESULT broadcast(plat::ui::WPARAM code, plat::ui::LPARAM value);
  void save();
  void restore();
  void preferredSize(qn::uikit::PaneSizeInfo* answer);

  CTask* task_;
  std::string name_;
  int columns_ = 1, rows_ = 1;
  CPaneSplitter* splitter_ = nullptr;
};

// Panes that keep their height when the frame grows or shrinks.
bool isBottomAnchoredPane(const QWidget* pane);
