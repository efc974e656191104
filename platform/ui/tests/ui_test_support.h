// Small builders of templates and resource images for the widget tests.
#pragma once
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/res/resource_image.h"
#include "platform/res/ui_resource.h"

namespace uitest {

using plat::ControlKind;
using plat::ControlTemplate;
using plat::DialogTemplate;

inline ControlTemplate ctl(u32 id, ControlKind kind, std::string text, int x, int y, int cx, int cy,
                           u32 style = 0) {
  ControlTemplate c;
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  c.x = static_cast<std::int16_t>(x);
  c.y = static_cast<std::int16_t>(y);
  c.cx = static_cast<std::int16_t>(cx);
  c.cy = static_cast<std::int16_t>(cy);
  c.style = style;
  return c;
}

inline DialogTemplate dialog(u32 id, std::string caption, u16 cx, u16 cy,
                             std::vector<ControlTemplate> controls) {
  DialogTemplate d;
  d.id = id;
  d.caption = std::move(caption);
  d.cx = cx;
  d.cy = cy;
  d.fontFace = "MS Sans Serif";
  d.fontPoints = 8;
  d.controls = std::move(controls);
  return d;
}

// Shows a window and waits until it is active (keyboard tests need the focus).
inline bool showActive(QWidget& w) {
  w.show();
  w.activateWindow();
  return QTest::qWaitForWindowActive(&w, 10000);
}

// A resource image made from entries, kept with its bytes.
struct Image {
  std::vector<u8> bytes;
  plat::ResImage image;
  explicit Image(const plat::ResImageWriter& w) {
    if (w.finish(bytes) == 0) image.open(bytes);
  }
};

}  // namespace uitest
