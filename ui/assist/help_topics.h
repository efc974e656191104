// The help topics dialog: a contents tree of the help's topics and a full-text search over its
// pages, on two tabs. What the user chooses goes to the help view; the search text and the found
// pages stay with the view for Find next. Its place is the user's "HelpCont" rectangle when that
// lies on a screen. UI thread only.
#pragma once
#include <QPointer>
#include <string>

#include "platform/ui/template_dialog.h"

class QTabWidget;
class QTreeWidget;

namespace qn::assist {

class HelpView;

enum class TopicsTab { kContents = 0, kSearch = 1 };

class HelpTopicsDlg : public plat::ui::TemplateDialog {
  Q_OBJECT

 public:
  HelpTopicsDlg(HelpView* view, TopicsTab tab);
  ~HelpTopicsDlg() override;

  // Builds the dialog and its pages; 0 or the template's error.
  u32 setUp();
  plat::ui::TemplateDialog* contentsPage() const { return contents_; }
  plat::ui::TemplateDialog* searchPage() const { return search_; }
  QTabWidget* tabs() const;
  // Search button: lists the pages holding the page's text; false when none does (the user is
  // told).
  bool search();
  // Display: shows the current page's choice; true when something was shown (the dialog closes).
  bool display();

 protected:
  bool onCommand(u32 id) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  void fillContents();
  void fillSearch();
  void addRow(const std::string& title, const std::string& address);

  QPointer<HelpView> view_;
  TopicsTab tab_;
  QPointer<plat::ui::TemplateDialog> contents_;  // owned by the tab control
  QPointer<plat::ui::TemplateDialog> search_;
};

// The topics dialog over `view`, run modally on the given tab.
void runTopicsDialog(HelpView* view, TopicsTab tab);

}  // namespace qn::assist
