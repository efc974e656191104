// The sounds of the suite's events and the simple console's resident task. UI thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/progsetup/config_page.h"

namespace progsetup {

// The sound file of each of the suite's events, kept under the user's "Sounds" key where the
// player looks for it.
class SoundsPage : public ConfigPage {
  Q_OBJECT

 public:
  struct Event {
    const char* name;
    u32 textId;
  };
  static const std::vector<Event>& events();
  static constexpr char kSoundsKey[] = "Software\\Orlex Software\\Quarn32\\3.0\\Sounds";

  SoundsPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  // The stored file of an event: the user's value, else the settings file's.
  static std::string storedFile(const char* event);

 protected:
  void initPage() override;
  bool onNotify(u32 id, int code) override;
  bool onCommand(u32 id) override;

 private:
  void keepShown();

  std::vector<std::string> stored_, working_;
  int shown_ = -1;
};

// The task the simple console runs as its resident one, and whether it does.
class ResidentTaskPage : public ConfigPage {
  Q_OBJECT

 public:
  ResidentTaskPage(void* server, CConfigInfo* config, QWidget* dialog);
  bool Save() override;
  std::string GetTitle() override;
  void MakeThreeState() override;
  // Whether the locally logged-in user may change them (tests replace it).
  static std::function<bool()>& localUserMayChange();

 protected:
  void initPage() override;
};

}  // namespace progsetup
