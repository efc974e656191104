// The English module's dialog templates built as the programs build them, offscreen with the
// pinned font: every template at its size, every control inside it, no caption cut off. A PNG of
// each template is kept under the build tree (QN_SCREENSHOT_DIR) for a look by eye.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/res/resource_module.h"
#include "platform/ui/template_dialog.h"

namespace {

using plat::ui::TemplateDialog;

QString visibleText(QString text) {
  // "&&" shows one ampersand, a single "&" marks the access key and is not drawn.
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace('\x01', '&');
  return text;
}

// Why a control's caption does not fit its widget; empty when it fits.
std::string clipped(const QWidget* w) {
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

class LangEnTemplatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("QN_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(plat::ResourceModule::load(std::string(bin) + "/QnLangEn.so",
                                         plat::ModuleTrust::standard(), module_),
              0u);
    chain_.setPrimary(&module_->image());
  }
  static void TearDownTestSuite() {
    chain_.clear();
    module_.reset();
  }
  static std::unique_ptr<plat::ResourceModule> module_;
  static plat::ui::ResourceChain chain_;
};
std::unique_ptr<plat::ResourceModule> LangEnTemplatesTest::module_;
plat::ui::ResourceChain LangEnTemplatesTest::chain_;

TEST_F(LangEnTemplatesTest, EveryTemplateBuildsAtItsSizeWithNothingLeftOutOrCut) {
  const QString shots = QString::fromLocal8Bit(qgetenv("QN_SCREENSHOT_DIR"));
  if (!shots.isEmpty()) QDir().mkpath(shots);
  int templates = 0;
  const plat::ResImage& image = module_->image();
  for (size_t i = 0; i < image.size(); ++i) {
    const plat::ResEntry e = image.entry(i);
    if (e.type != plat::kResTypeDialog) continue;
    ++templates;
    SCOPED_TRACE("template " + std::to_string(e.id));
    TemplateDialog d;
    ASSERT_EQ(d.create(e.id, chain_), 0u);
    const int bar = d.menuBar() ? d.menuBar()->height() : 0;
    EXPECT_EQ(d.size(), d.templateSize() + QSize(0, bar));
    const QRect client(QPoint(0, bar), d.templateSize());
    for (const TemplateDialog::Control& c : d.controls()) {
      EXPECT_TRUE(client.contains(c.widget->geometry()))
          << "control " << c.id << " " << c.widget->metaObject()->className()
          << " leaves the template";
      std::string why = clipped(c.widget);
      EXPECT_TRUE(why.empty()) << "control " << c.id << " " << c.widget->metaObject()->className()
                               << ": " << why;
    }
    if (!shots.isEmpty()) d.grab().save(shots + QString("/%1.png").arg(e.id));
  }
  EXPECT_EQ(templates, 72);
}

}  // namespace
