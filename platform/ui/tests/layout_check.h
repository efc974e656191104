// The layout faults of a built dialog as a user would meet them: a control outside the client
// area, a list or tree too low to show a row, a caption or label that does not fit its widget.
#pragma once
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/ui/template_dialog.h"

namespace uitest {

// Lists and trees lower than this show no row under their header.
inline constexpr int kLeastListHeight = 40;

inline QString visibleText(QString text) {
  // "&&" shows one ampersand, a single "&" marks the access key and is not drawn.
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace('\x01', '&');
  return text;
}

// Why a control's caption does not fit its widget; empty when it fits.
inline std::string clipped(const QWidget* w) {
  QFontMetrics fm(w->font());
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->text().isEmpty() || !label->pixmap().isNull()) return {};
    QRect need =
        fm.boundingRect(QRect(0, 0, w->width(), 100000), Qt::TextWordWrap | int(label->alignment()),
                        visibleText(label->text()));
    if (need.width() > w->width() || need.height() > w->height())
      return "label needs " + std::to_string(need.width()) + "x" + std::to_string(need.height());
    return {};
  }
  if (auto* box = qobject_cast<const QGroupBox*>(w)) {
    int need = fm.horizontalAdvance(visibleText(box->title())) + 8;
    return need > w->width() ? "group title needs " + std::to_string(need) : std::string();
  }
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
    if (b->text().isEmpty()) return {};
    const QString text = visibleText(b->text());
    int need = fm.horizontalAdvance(text) + 4;
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
      QStyle::PixelMetric indicator = qobject_cast<const QCheckBox*>(w)
                                          ? QStyle::PM_IndicatorWidth
                                          : QStyle::PM_ExclusiveIndicatorWidth;
      need = w->style()->pixelMetric(indicator) +
             w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + fm.horizontalAdvance(text);
    }
    if (need > w->width()) return "caption needs " + std::to_string(need);
    if (fm.height() > w->height()) return "caption needs height " + std::to_string(fm.height());
  }
  return {};
}

// One line per fault of the widgets shown in `dialog`: its template's controls, those of the
// template pages shown inside it, and every list or tree a dialog class put in by hand. `client`
// is the client area in the dialog's coordinates (the whole dialog when empty).
inline std::vector<std::string> layoutFaults(const QWidget* dialog, QRect client = {}) {
  if (client.isEmpty()) client = dialog->rect();
  std::vector<std::string> faults;
  auto name = [](const QWidget* w) {
    std::string n = w->metaObject()->className();
    if (auto* parent = qobject_cast<const plat::ui::TemplateDialog*>(w->parentWidget()))
      for (const auto& c : parent->controls())
        if (c.widget == w) n += " " + std::to_string(c.id);
    return n;
  };
  auto check = [&](const QWidget* w, bool control) {
    if (!w->isVisibleTo(dialog)) return;
    const QRect at(w->mapTo(dialog, QPoint(0, 0)), w->size());
    if (!client.contains(at))
      faults.push_back(name(w) + " leaves the client area: at " + std::to_string(at.x()) + "," +
                       std::to_string(at.y()) + " " + std::to_string(at.width()) + "x" +
                       std::to_string(at.height()));
    if (qobject_cast<const QAbstractItemView*>(w) && !qobject_cast<const QHeaderView*>(w) &&
        w->height() < kLeastListHeight)
      faults.push_back(name(w) + " is " + std::to_string(w->height()) + " px high");
    if (control) {
      const std::string why = clipped(w);
      if (!why.empty()) faults.push_back(name(w) + ": " + why);
    }
  };
  std::vector<const plat::ui::TemplateDialog*> templates;
  if (auto* t = qobject_cast<const plat::ui::TemplateDialog*>(dialog)) templates.push_back(t);
  for (auto* t : dialog->findChildren<const plat::ui::TemplateDialog*>())
    if (t->isVisibleTo(dialog)) templates.push_back(t);
  for (auto* t : templates)
    for (const auto& c : t->controls()) check(c.widget, true);
  for (auto* list : dialog->findChildren<const QAbstractItemView*>()) {
    if (qobject_cast<const QHeaderView*>(list)) continue;
    bool inTemplate = false;
    for (auto* t : templates)
      for (const auto& c : t->controls()) inTemplate = inTemplate || c.widget == list;
    if (!inTemplate) check(list, false);
  }
  return faults;
}

}  // namespace uitest
