// What the offscreen tests of the settings dialogs share: a window that keeps what a dialog posts
// to its owner, and a private runtime folder and hives with the language modules on a chain.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QEvent>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "outside/shared/qnshared.h"
#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "platform/ui/window_message.h"

namespace qn::test {

// Receives what the dialog posts to its owner.
class MessageOwner : public QWidget {
 public:
  bool event(QEvent* e) override {
    if (auto* m = plat::ui::asWindowMessage(e)) {
      messages.push_back({m->message, m->wParam, m->lParam});
      return true;
    }
    return QWidget::event(e);
  }
  struct Message {
    u32 message;
    uintptr_t w, l;
  };
  std::vector<Message> messages;
};

// QnLangEn and QnLangCfg from QN_BIN_DIR on `chain`.
inline void loadSettingsLanguages(std::vector<std::unique_ptr<plat::ResourceModule>>& modules,
                                  plat::ui::ResourceChain& chain) {
  const char* bin = std::getenv("QN_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  for (const char* name : {"QnLangEn.so", "QnLangCfg.so"}) {
    std::unique_ptr<plat::ResourceModule> m;
    ASSERT_EQ(plat::ResourceModule::load(std::string(bin) + "/" + name,
                                         plat::ModuleTrust::standard(), m),
              0u)
        << name;
    modules.push_back(std::move(m));
  }
  chain.setPrimary(&modules[0]->image());
  chain.join(&modules[1]->image());
}

// A fresh folder from `tmpl` (mkdtemp form) as runtime folder and home of both hives; the
// settings languages on `chain`; QnShared started.
inline void setUpSettingsEnv(std::string tmpl, std::string& dir,
                             std::vector<std::unique_ptr<plat::ResourceModule>>& modules,
                             plat::ui::ResourceChain& chain) {
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir = tmpl;
  ::setenv("QUARN32_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("QUARN32_USER_HIVE", (dir + "/user.reg").c_str(), 1);
  ::setenv("QUARN32_MACHINE_HIVE", (dir + "/machine.reg").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(loadSettingsLanguages(modules, chain));
  ASSERT_EQ(comInitLibrary(), 0u);
}

// Undoes setUpSettingsEnv: QnShared stopped, the chain emptied, the modules and the folder gone.
inline void tearDownSettingsEnv(const std::string& dir,
                                std::vector<std::unique_ptr<plat::ResourceModule>>& modules,
                                plat::ui::ResourceChain& chain) {
  comFreeLibrary();
  chain.clear();
  modules.clear();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace qn::test
