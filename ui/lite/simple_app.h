// CSimpleApp: QnLite's start-up and shut-down around its one main dialog. Start-up runs its steps
// in order; a failing step ends it with its code, and the shut-down always runs (string 22016 for
// any code but 0, which a second start ends with). The main dialog is a seam: the program
// registers it, and it gets the application with its store, task control, pictures and paths.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/shared/single_instance.h"
#include "ui/lite/app_pictures.h"
#include "ui/lite/command_line.h"
#include "ui/lite/found_list.h"
#include "ui/lite/lite_help.h"
#include "ui/lite/simple_task.h"

class CLog;

// The libraries as start-up and shut-down use them; the defaults are the real ones. Tests
// replace them.
class LiteAppHost {
 public:
  virtual ~LiteAppHost() = default;
  virtual u32 sclInit();  // with the language module
  virtual void sclFree();
  virtual u32 comInit();
  virtual void comFree();
  virtual u32 dlgInit();
  virtual void dlgFree();
  // The language module becomes the program's resources.
  virtual void useLanguage();
  // True when another instance runs (the paths were handed to it).
  virtual bool secondInstance(CSingleInstance& manager, const std::vector<std::string>& paths);
  virtual long long displayColours();
  virtual std::string programFolder();
  virtual u32 comCheck();
  virtual void errorMessage(u32 flags, u32 code, u32 id);
  virtual void logEvent(u32 id);
  virtual void playSound(const char* event);
  // The task control's host: the windowed one (LiteWindowHost), whose window the main dialog
  // sets.
  virtual SimpleTaskHost& taskHost();
  // Initialises the task control (comInitialize and the callback).
  virtual u32 initTaskControl(CSimpleTaskControl& control, void* owner);
};

class CSimpleApp {
 public:
  explicit CSimpleApp(LiteAppHost& host);
  ~CSimpleApp();

  // Runs the main dialog; what it answers does not matter.
  using MainDialog = std::function<void(CSimpleApp&)>;
  void SetMainDialog(MainDialog dialog) { mainDialog_ = std::move(dialog); }

  // The whole life of the program: start-up, the main dialog, shut-down. Returns the start-up's
  // code (0 also for a second start).
  u32 Run(const std::vector<std::string>& args);

  // For the main dialog.
  std::vector<std::string> TakePaths();
  CSingleInstance& Instance() { return instance_; }
  LiteAppHost& Host() { return host_; }
  bool Minimized() const { return minimized_; }
  const LitePictures& Pictures() const { return pictures_; }
  CSimpleFoundList* Store() const { return store_.get(); }
  CSimpleTaskControl* TaskControl() const { return control_.get(); }
  // The help module and flow help: loaded on first need, freed at the end.
  LiteHelp& Help() { return *help_; }

 private:
  u32 startUp(const std::vector<std::string>& args);
  void shutDown(u32 code);

  LiteAppHost& host_;
  MainDialog mainDialog_;
  CSingleInstance instance_{"QnLite"};
  std::vector<std::string> paths_;
  bool minimized_ = false;
  LitePictures pictures_;
  std::unique_ptr<LiteHelp> help_ = std::make_unique<LiteHelp>();
  std::unique_ptr<CSimpleFoundList> store_;
  std::unique_ptr<CSimpleTaskControl> control_;
  // How far the start-up came, so that the shut-down frees what was taken.
  bool scl_ = false, com_ = false, dlg_ = false, logged_ = false;
};
