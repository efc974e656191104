// What the result views' offscreen tests share: a store with plain display names, a host that
// stands in for the results dialog and records what the views ask of it, two tasks, and the
// English module for texts and column titles.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/res/resource_module.h"
#include "platform/ui/resource_chain.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/result_codes.h"
#include "ui/console/results/result_list_view.h"
#include "ui/console/results/result_texts.h"
#include "ui/console/server/console_task.h"
#include "ui/console/tests/console_test_env.h"
#include "ui/console/tests/object_result.h"

namespace console::test {

// Names pass through unchanged, so tests can write the expected texts as the raw names they add.
class PlainNames : public FoundFilesHost {
 public:
  std::string displayName(std::string_view raw, CConsoleTask*) override { return std::string(raw); }
};

// Stands in for the results dialog: every item gets the operation and status set.
class FakeViewsHost : public ResultViewsHost {
 public:
  CFoundFiles* storePtr = nullptr;
  // The operation code is given unshifted; processResults moves it into the upper flag bits.
  u32 opDone = 0, statusDone = 0;
  std::vector<std::pair<u32, u32>> jobs;  // kind, item count
  std::vector<u32> flagsSeen;
  std::vector<std::string> copied;
  std::vector<u32> changes;
  int beeps = 0;

  CFoundFiles* store() override { return storePtr; }
  u32 rights(CConsoleTask*) override { return loginRights(false, 0x100); }  // repair only
  u32 clientSettings(u32) override { return 0; }
  // Returns 0 even when statusDone is an error, so a failure shows in the findings' status and not
  // in the call's result.
  u32 processResults(const FoundItemArray& items, u32 kind, u32 flags, QWidget*, FolderCollector,
                     ItemMaker, std::uintptr_t) override {
    jobs.emplace_back(kind, items.count);
    flagsSeen.push_back(flags);
    std::lock_guard g(storePtr->Lock());
    for (u32 i = 0; i < items.count; ++i) {
      // Bits are ORed in without clearing the old ones, so a finding that already holds another
      // operation would end up with a mix of both codes.
      items.items[i]->flags |= opDone << FOUND_OP_SHIFT;
      items.items[i]->status = statusDone;
    }
    return 0;
  }
  // Lets a test see what a view does when the operation throws; nothing is added to copied then.
  bool throwOnOperation = false;
  u32 processOperation(const ProcessOperationRequest& r) override {
    if (throwOnOperation) throw std::bad_alloc();
    copied.push_back(forms::listText(*r.list, r.columns, r.options & PO_SELECTED_ONLY));
    return 0;
  }
  bool details(const FoundItemArray&, QWidget*) override { return true; }
  std::vector<std::string> virusesShown;
  void showVirus(const char* name) override { virusesShown.emplace_back(name); }
  void taskChanged(CConsoleTask*, u32 bits) override { changes.push_back(bits); }
  void beep() override { ++beeps; }
  int confirm(u32 kind, const std::string& text) override {
    confirms.push_back(std::to_string(kind) + " " + text);
    return confirmAnswer;
  }
  void errorMessage(u32 code, u32 id, const std::string& text) override {
    errors.push_back(std::to_string(id) + " " + std::to_string(code) + " " + text);
  }
  // 6 lets the asked action go ahead; a test sets 7 to answer No.
  int confirmAnswer = 6;
  std::vector<std::string> confirms, errors;
  // An empty name stands for a task without a remote computer; with remoteTask left null that is
  // the answer for every real task.
  std::string remoteComputer(CConsoleTask* task) override {
    return task == remoteTask ? "PC1" : std::string();
  }
  CConsoleTask* remoteTask = nullptr;
};

// A task with its own record. The record is declared first so that it outlives the task pointing
// to it, and the destructor detaches it before either goes.
struct Task {
  explicit Task(u32 handle) {
    record.task = handle;
    record.session = 7;
    task.SetRecord(&record);
  }
  ~Task() { task.SetRecord(nullptr); }
  _STask record;
  CConsoleTask task;
};

class ResultViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.setUp();
    // A fatal failure inside env_.setUp() returns from that function alone, so it has to be
    // checked here.
    if (HasFatalFailure()) return;
    ASSERT_EQ(plat::ResourceModule::load(std::string(std::getenv("QN_BIN_DIR")) + "/QnLangEn.so",
                                         plat::ModuleTrust::standard(), module_),
              0u);
    chain_.setPrimary(&module_->image());
    scope_ = std::make_unique<plat::ui::ChainScope>(chain_);
    host_.storePtr = &store_;
    SetResultViewsHost(&host_);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the scope goes before the chain it was made for, and
    // the chain is cleared before the module whose image it was given is freed.
    SetResultViewsHost(nullptr);
    scope_.reset();
    chain_.clear();
    module_.reset();
    env_.tearDown();
  }

  // Puts the finding into the store and returns its id, which a test can pass on with
  // WM_FOUND_ADDED to tell a view that already exists.
  u32 add(const std::string& name, Task& t, u32 status = RC_VIRUS_FOUND, u32 value = 0,
          const char* virus = "EICAR") {
    const MessageBody b = objectResult(name, status, value, virus);
    return store_.AddResult(&b, &t.task);
  }
  static std::vector<std::string> column(const CViewResultList& list, int c) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
      texts.push_back(list.topLevelItem(i)->text(c).toStdString());
    return texts;
  }
  static void selectAll(CViewResultList& list) { list.OnMessage(qn::console::WM_LIST_SELECT, 0, 0); }
  // A PNG of the widget under QN_SCREENSHOT_DIR.
  static void screenshot(QWidget& w, const std::string& name) {
    if (const char* dir = std::getenv("QN_SCREENSHOT_DIR")) {
      QDir().mkpath(dir);
      w.grab().save(QString(dir) + "/" + QString::fromStdString(name) + ".png");
    }
  }

  qn::test::ConsoleTestEnv env_;
  std::unique_ptr<plat::ResourceModule> module_;
  plat::ui::ResourceChain chain_;
  std::unique_ptr<plat::ui::ChainScope> scope_;
  PlainNames names_;
  // Takes the address of names_, so names_ must stay declared above it.
  CFoundFiles store_{&names_};
  FakeViewsHost host_;
  Task a_{100}, b_{200};
};

}  // namespace console::test
