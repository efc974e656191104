// QnIntegBuild's progress window: the explanation, the walked and accepted counters, the current
// file and an animation, over the build (IntegBuildTask) as its view. The build's threads reach
// it through the view calls, which post their work to the window's thread; the window itself ends
// only through Close(), its close button and Cancel ask to stop instead.
#pragma once
#include <QDialog>
#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "tools/integbuild/integ_build_host.h"

class QLabel;
class QPushButton;
class QTimer;

// Control ids of the window.
inline constexpr u32 kIbExplanation = 1302;
inline constexpr u32 kIbWalkedCaption = 1308;
inline constexpr u32 kIbAcceptedCaption = 1309;
inline constexpr u32 kIbStop = 1;
inline constexpr u32 kIbWalked = 1000;
inline constexpr u32 kIbAccepted = 1001;
inline constexpr u32 kIbFile = 1089;
inline constexpr u32 kIbAnimation = 1221;

class IntegBuildWindow : public QDialog, public IntegBuildView {
  Q_OBJECT

 public:
  // texts: the program's texts by id (the private module's first, then the language module's).
  explicit IntegBuildWindow(std::function<std::string(u32)> texts, QWidget* parent = nullptr);
  ~IntegBuildWindow() override;

  // The title names the server the build runs on.
  void setComputer(const std::string& name);
  // What the close button and Cancel do (the build's stop question).
  void setStopHandler(std::function<void()> onStop) { onStop_ = std::move(onStop); }

  QWidget* control(u32 id) const;
  // The bitmap id the animation shows now.
  u32 animationFrame() const { return kFirstFrame + frame_; }

  // IntegBuildView, callable from any thread.
  void ShowCounters(u32 walked, u32 accepted) override;
  void ShowFile(const std::string& name) override;
  void Close() override;
  void ErrorBox(u32 flags, u32 code, u32 textId, const std::string& insert) override;
  bool Exists() override { return !closed_.load(); }
  // On the window's thread only (the build asks it from a stop request).
  bool ConfirmStop() override;

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  static constexpr u32 kFirstFrame = 279;
  static constexpr u32 kFrames = 4;

  void post(std::function<void()> work);
  void nextFrame();
  void askStop();

  std::function<std::string(u32)> texts_;
  std::function<void()> onStop_;
  std::map<u32, QWidget*> controls_;
  QTimer* timer_ = nullptr;
  u32 frame_ = 0;
  std::atomic<bool> closed_{false};
  bool ending_ = false;
};
