// The About box: the versions of the program, its editions and kits, the system and the virus
// database in a tree. aboutItems builds the tree from what the box gathers (no display needed);
// AboutDlg shows it on the template 1655.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outside/shared/ui/quarn_dlg.h"
#include "platform/win/types.h"

namespace forms {

struct AboutItem {
  std::string text;
  int image = 5;
  bool bold = false;
  std::vector<AboutItem> children;
};

struct AboutFacts {
  std::function<std::string(u32)> string;                    // the language module's texts
  std::function<std::string(const std::string&)> iniCommon;  // [Common] values, empty by default
  u32 language = 1033;
  std::string buildLabel;
  int imagingMajor = 0, imagingMinor = 0;
  std::string system;  // the operating system's text
  u64 availablePhysical = 0, availablePageFile = 0;
  // The virus list, when one is published.
  struct VirusList {
    u16 major = 0, minor = 0;
    std::string date;  // the 10 characters, day.month.year
    u32 count = 0;
  };
  std::optional<VirusList> viruses;
  // The date in the locale's short form; the list's date text as it is when not given.
  std::function<std::string(int day, int month, int year)> shortDate;
};

std::vector<AboutItem> aboutItems(const AboutFacts& facts);
// "1.5 GB", "640 MB", "12 KB".
std::string memoryText(u64 bytes);

class AboutDlg : public CQuarnDlg {
 public:
  explicit AboutDlg(QWidget* parent = nullptr);
  // Builds the template and fills it; 0 or the template's error.
  u32 build(const AboutFacts& facts);
  bool enlarged() const { return enlarged_; }
  void toggleEnlarged();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  int initialHeight_ = 0;
  int treeHeight_ = 0;
  int tops_[4] = {};  // 1013, 1014, 1158, 1
  bool enlarged_ = false;
};

// What the box shows on this computer.
AboutFacts gatherAboutFacts();

}  // namespace forms
