/*
 * Converts dialog template units to pixels and picks the font that a template's face name stands
 * for. A caller gets a font from dialogFont, measures it with DialogUnits::of and scales
 * coordinates with the result. The substitution table is shared by the whole process, so changes
 * affect only fonts made afterwards.
 */
#include "platform/ui/dialog_units.h"

#include <QFontMetrics>
#include <map>

namespace plat::ui {

namespace {

// With 7 units, base 6 and divisor 4, 42 / 4 = 10.5 becomes 11, and -7 units give -11.
int scaled(int units, int base, int divisor) {
  // MulDiv: rounds half away from zero.
  long long n = static_cast<long long>(units) * base;
  return static_cast<int>(n >= 0 ? (n + divisor / 2) / divisor : -((-n + divisor / 2) / divisor));
}

struct Substitutes {
  QString fallback = QStringLiteral("DejaVu Sans");
  std::map<std::string, QString> byFace;  // lower-case face names
};

Substitutes& substitutes() {
  static Substitutes s;
  return s;
}

std::string lowered(const std::string& face) {
  std::string s = face;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

DialogUnits DialogUnits::of(const QFont& font) {
  QFontMetrics fm(font);
  DialogUnits u;
  // Dividing 52 letters' width by 26 gives twice the average, so adding 1 before halving rounds
  // it: 390 gives 15, then 8.
  u.baseX = (fm.horizontalAdvance(
                 QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                 26 +
             1) /
            2;
  u.baseY = fm.height();
  return u;
}

int DialogUnits::x(int units) const { return scaled(units, baseX, 4); }
int DialogUnits::y(int units) const { return scaled(units, baseY, 8); }

QRect DialogUnits::rect(int left, int top, int cx, int cy) const {
  return QRect(x(left), y(top), x(cx), y(cy));
}

void setFontSubstitute(const std::string& face, const QString& family) {
  if (face.empty())
    substitutes().fallback = family;
  else
    substitutes().byFace[lowered(face)] = family;
}

QFont dialogFont(const std::string& face, int points) {
  const Substitutes& s = substitutes();
  auto it = s.byFace.find(lowered(face));
  QFont font(it != s.byFace.end() ? it->second : s.fallback);
  // QFont accepts only sizes above 0.
  font.setPointSize(points > 0 ? points : 8);
  return font;
}

}  // namespace plat::ui
