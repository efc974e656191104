// Two small window classes the console's windows share: the one tooltip control of the main
// window, and a read-only edit that a click neither puts the caret in nor opens a menu of.
#pragma once
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>

class CConsoleToolTip : public QObject {
 public:
  // The text of a tool at a point of its window (empty: no tip).
  using TextCallback = std::function<QString(QWidget* window, QPoint at)>;

  CConsoleToolTip() = default;
  ~CConsoleToolTip() override;

  // The control for owner's windows; false when there is no owner.
  bool Create(QWidget* owner);
  // Forgets every tool; the object itself stays until the application deletes it.
  void DestroyWindow();
  bool IsWindow() const { return owner_ != nullptr; }
  // A tool whose text is asked for when the tip is to show.
  void AddTool(QWidget* window, TextCallback text);
  void Activate(bool active) { active_ = active; }
  void SetMaxTipWidth(int pixels) { maxWidth_ = pixels; }
  int MaxTipWidth() const { return maxWidth_; }
  // The tip a tool would show at a point now (what the tooltip event shows).
  QString TipText(QWidget* window, QPoint at) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> owner_;
  std::map<QObject*, TextCallback> tools_;
  bool active_ = false;
  int maxWidth_ = 0;
};

class CPassiveEdit : public QLineEdit {
 public:
  explicit CPassiveEdit(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};
