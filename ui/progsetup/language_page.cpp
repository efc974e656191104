// The language page: the language modules that load under the loader's checks, and their help.
#include <QKeyEvent>
#include <QTreeWidget>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "client/sync/client_text.h"
#include "client/sync/qnsynclink.h"
#include "core/folders.h"
#include "core/ini.h"
#include "outside/shared/ui/qnshared_ui.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "ui/progsetup/client_pages.h"

namespace progsetup {

namespace {

constexpr u32 kLanguagePageList = 1140;
constexpr u32 kLocales[] = {1029, 1031, 1033};
constexpr u32 kEnglish = 1033;
constexpr int kChosenImage = 95;
constexpr int kLocaleRole = Qt::UserRole;

// Whether the help of a locale is installed: its address in the settings file names a local
// folder that holds "toc.htm"; without an address the help window shows the pages installed with
// the programs, so those count.
bool helpInstalled(u32 locale) {
  char key[32];
  std::snprintf(key, sizeof key, "HelpURL%04X", locale & 0xFFFF);
  char value[qn::kIniRawValueSize] = {};
  qnscfgGetProfileString("Common", key, "", value, sizeof value);
  const QString folder = *value ? QUrl(QString::fromUtf8(value)).toLocalFile()
                                : QString::fromStdString(std::string(orxGetROFolder()) + "/help");
  if (folder.isEmpty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(folder.toStdString()) / "toc.htm",
                                          ec);
}

}  // namespace

LanguagePage::LanguagePage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10003, dialog) {
  helpId_ = 8197;
}

std::string LanguagePage::GetTitle() { return plat::ui::currentChain().string(41002); }

QTreeWidget* LanguagePage::list() const { return control<QTreeWidget>(kLanguagePageList); }

void LanguagePage::initPage() {
  QTreeWidget* l = list();
  if (!l) return;
  const auto& chain = plat::ui::currentChain();
  l->setColumnCount(2);
  l->setHeaderLabels(
      {QString::fromStdString(chain.string(7625)), QString::fromStdString(chain.string(7626))});
  l->setSelectionBehavior(QAbstractItemView::SelectRows);
  const int half = (l->width() - 2 * l->frameWidth()) / 2;  // the viewport is sized when shown
  l->setColumnWidth(0, half);
  l->setColumnWidth(1, half);
  l->installEventFilter(this);
  current_ = chosen_ = sclGetLanguage();
  const CImageList* images = GetCommonImageList();
  // Locales without a folder of their own share one module: it is listed once, under the locale
  // in use when that is one of them, else under English.
  std::map<std::string, u32> byFolder;
  for (u32 locale : kLocales) {
    char folder[261] = {};
    sclGetLanguageName(locale, folder, sizeof folder);
    auto [it, added] = byFolder.emplace(folder, locale);
    if (!added && (locale == current_ || (locale == kEnglish && it->second != current_)))
      it->second = locale;
  }
  for (u32 locale : kLocales) {
    char folder[261] = {};
    sclGetLanguageName(locale, folder, sizeof folder);
    if (byFolder[folder] != locale) continue;
    std::unique_ptr<plat::ResourceModule> module;
    if (qn::loadLanguageModule(locale, module) != 0) continue;
    const u32 helpText = helpInstalled(locale) ? 7627 : 7628;
    auto* item = new QTreeWidgetItem({QString::fromStdString(module->string(6)),
                                      QString::fromStdString(module->string(helpText))});
    item->setData(0, kLocaleRole, locale);
    if (locale == current_ && images) item->setIcon(0, images->icon(kChosenImage));
    l->addTopLevelItem(item);
  }
}

void LanguagePage::choose() {
  QTreeWidget* l = list();
  const auto selected = l->selectedItems();
  if (selected.isEmpty()) return;
  chosen_ = selected.front()->data(0, kLocaleRole).toUInt();
  const CImageList* images = GetCommonImageList();
  for (int i = 0; i < l->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = l->topLevelItem(i);
    item->setIcon(0, item == selected.front() && images ? images->icon(kChosenImage) : QIcon());
  }
}

bool LanguagePage::onNotify(u32 id, int code) {
  if (id == kLanguagePageList &&
      (code == plat::ui::kActivated || code == plat::ui::kSelectionChanged)) {
    choose();
    return true;
  }
  return ConfigPage::onNotify(id, code);
}

bool LanguagePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    choose();
    return true;
  }
  return ConfigPage::eventFilter(watched, event);
}

bool LanguagePage::Save() {
  if (chosen_ == current_) return false;
  return sclSaveLocale(chosen_) == 0;
}

}  // namespace progsetup
