// The console's server message client and found-file store over a private QnEngine.
#pragma once
#include <memory>

#include "ui/console/results/found_files.h"
#include "ui/console/server/main_relay.h"
#include "ui/console/server/server_client.h"
#include "ui/console/tests/console_engine_fixture.h"

namespace consoletest {

// The console's server message client on the private engine, with its found-file store; the
// test starts it with startClient.
class ConsoleClientEngine : public ConsoleTaskEngine {
 protected:
  void startClient() {
    store_ = std::make_unique<CFoundFiles>();
    g_pFoundFiles = store_.get();
    relay_ = std::make_unique<MainWindowRelay>();
    client_ = std::make_unique<CServerClient>(relay_.get());
    g_pServerClient = client_.get();
  }
  void TearDown() override {
    if (client_) {
      QCoreApplication::sendPostedEvents();
      client_->Destroy();
      client_.reset();
    }
    g_pServerClient = nullptr;
    g_pFoundFiles = nullptr;
    if (languageLoaded_) sclFreeLibrary();
    store_.reset();
    relay_.reset();
    ConsoleTaskEngine::TearDown();
  }
  bool languageLoaded_ = false;
  std::unique_ptr<CFoundFiles> store_;
  std::unique_ptr<MainWindowRelay> relay_;
  std::unique_ptr<CServerClient> client_;
};

}  // namespace consoletest
