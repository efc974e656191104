/*
 * Turns a template id into a ready, hidden settings page and gives the pages their shared
 * behaviour. The factory picks a maker, then createPage builds the controls and runs the page's
 * own set-up. Pages reach their keys through one settings object, the program's own when none is
 * given. Help, Enter, Escape and commands are posted to the dialog instead of being handled in the
 * page.
 */
#include "ui/progsetup/config_page.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <map>

#include "outside/shared/config_info.h"
#include "outside/shared/qnshared.h"
#include "platform/ui/resource_chain.h"
#include "ui/progsetup/client_pages.h"
#include "ui/progsetup/server_pages.h"

namespace progsetup {

namespace {

// Built on first use, so a Register call during another file's static initialization still finds
// the map.
std::map<u32, ConfigPageFactory::Maker>& makers() {
  static std::map<u32, ConfigPageFactory::Maker> m;
  return m;
}

bool isPageTemplate(u32 id) { return (id >= 10001 && id <= 10021) || id == 10052 || id == 10056; }

}  // namespace

u32 configMode(const CConfigInfo* config) { return config ? config->GetMode() : 0; }

void setConfigMode(CConfigInfo* config, u32 mode) {
  if (config) config->SetMode(mode);
}

ConfigPage::ConfigPage(void* server, CConfigInfo* config, u32 templateId, QWidget* dialog)
    : plat::ui::TemplateDialog(dialog),
      server_(server),
      config_(config ? config : g_pConfigData),
      templateId_(templateId),
      dialog_(dialog) {}

// The virtual calls stand here because a base constructor would not reach the derived overrides.
// initPage must follow create, which makes the controls it fills.
bool ConfigPage::createPage() {
  if (create(templateId_) != 0) return false;
  setCloseOnStandardButtons(false);
  initPage();
  if (configMode(config_) & kModeThreeState) MakeThreeState();
  paintMarks();
  return true;
}

void ConfigPage::MakeThreeState() {}

std::string ConfigPage::readKey(const char* section, const char* key) const {
  std::string value;
  config_->ReadProfile(section, key, &value);
  return value;
}

bool ConfigPage::writeKey(const char* section, const char* key, const std::string& value) {
  const u32 r = config_->WriteProfile(section, key, value.c_str());
  if (r != 0 && !writeErrorShown_) {
    // A server may refuse the write (rights, a lost session): say so once, not per key.
    writeErrorShown_ = true;
    ErrorMessage(MB_QN_ERROR, r, 0, this, key, 0);
  }
  return r == 0;
}

bool ConfigPage::isOn(u32 id) const {
  auto* b = control<QCheckBox>(id);
  return b && b->checkState() == Qt::Checked;
}

void ConfigPage::makeThreeState(std::initializer_list<u32> ids) {
  for (u32 id : ids)
    if (auto* b = control<QCheckBox>(id)) b->setTristate(true);
}

// Only line edits are painted, and a mark is not taken off again here.
void ConfigPage::paintMarks() {
  for (const auto& c : controls()) {
    auto* edit = qobject_cast<QLineEdit*>(c.widget);
    if (!edit) continue;
    QPalette p = edit->palette();
    if (IsMarkedControl(edit) == 1) {
      p.setColor(QPalette::Base, palette().color(QPalette::Midlight));
      edit->setPalette(p);
      edit->setProperty("marked", true);
    }
  }
}

bool ConfigPage::event(QEvent* e) {
  if (e->type() == plat::ui::WindowMessage::eventType()) {
    auto* m = static_cast<plat::ui::WindowMessage*>(e);
    // Accelerators of the dialog reach it from inside a page too.
    if (m->message == WM_COMMAND && dialog_) {
      // Posting lets this handler return before the dialog acts on the command.
      plat::ui::postWindowMessage(dialog_, m->message, m->wParam, m->lParam);
      return true;
    }
  }
  return plat::ui::TemplateDialog::event(e);
}

void ConfigPage::keyPressEvent(QKeyEvent* e) {
  // The keypad modifier is masked out and does not stop F1, while Shift+F1 goes on to the base
  // class.
  if (e->key() == Qt::Key_F1 && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    plat::ui::postWindowMessage(dialog_, WM_SHOW_HELP, 1, helpId_);
    return;
  }
  // Enter and Escape are the dialog's.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
    // Escape becomes command 2, Enter command 1. The key is swallowed even when the dialog is
    // gone.
    if (dialog_)
      plat::ui::postWindowMessage(dialog_, WM_COMMAND, e->key() == Qt::Key_Escape ? 2 : 1, 0);
    return;
  }
  plat::ui::TemplateDialog::keyPressEvent(e);
}

PlainConfigPage::PlainConfigPage(void* server, CConfigInfo* config, u32 templateId,
                                 QWidget* dialog, u32 titleId)
    : ConfigPage(server, config, templateId, dialog), titleId_(titleId) {}

std::string PlainConfigPage::GetTitle() { return plat::ui::currentChain().string(titleId_); }

NoRightsPage::NoRightsPage(void* server, CConfigInfo* config, QWidget* dialog)
    : ConfigPage(server, config, 10021, dialog) {
  helpId_ = 32768;
}

std::string NoRightsPage::GetTitle() { return plat::ui::currentChain().string(41021); }

ConfigPage* ConfigPageFactory::Create(u32 templateId, u32 titleId, void* server,
                                      CConfigInfo* config, QWidget* dialog) {
  if (!isPageTemplate(templateId)) return nullptr;
  ConfigPage* page = nullptr;
  auto it = makers().find(templateId);
  // A registered maker wins, and if it returns null nothing else is tried. An empty one falls
  // through to the built-in choice: 10021 gives NoRightsPage, other ids try the client pages, then
  // the server pages, and end as PlainConfigPage.
  if (it != makers().end() && it->second)
    page = it->second(server, config, dialog);
  else if (templateId == 10021)
    page = new NoRightsPage(server, config, dialog);
  else if (!(page = makeClientPage(templateId, server, config, dialog)) &&
           !(page = makeServerPage(templateId, server, config, dialog)))
    page = new PlainConfigPage(server, config, templateId, dialog, titleId);
  if (!page || !page->createPage()) {
    delete page;
    return nullptr;
  }
  // An explicit hide keeps Qt from showing the page along with its parent dialog.
  page->hide();
  return page;
}

void ConfigPageFactory::Register(u32 templateId, Maker maker) {
  makers()[templateId] = std::move(maker);
}

}  // namespace progsetup
