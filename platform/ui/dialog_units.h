// Dialog units: template coordinates scale with the dialog's font. A horizontal unit is a quarter
// of the font's average character width, a vertical unit an eighth of its height.
#pragma once
#include <QFont>
#include <QRect>
#include <QString>
#include <string>

namespace plat::ui {

struct DialogUnits {
  int baseX = 0;  // (width of "A".."Z" "a".."z" / 26 + 1) / 2
  int baseY = 0;  // the font's height

  static DialogUnits of(const QFont& font);
  int x(int units) const;  // rounded to the nearest pixel
  int y(int units) const;
  QRect rect(int x, int y, int cx, int cy) const;
};

// The font that stands in for a template's font face ("MS Sans Serif", "MS Shell Dlg"): the
// configured family at the template's point size. Every face maps to "DejaVu Sans" until
// setFontSubstitute names another family for it (an empty face sets the default for all).
void setFontSubstitute(const std::string& face, const QString& family);
QFont dialogFont(const std::string& face, int points);

}  // namespace plat::ui
