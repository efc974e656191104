// The tree of alert recipients the settings pages share: four roots (internal, Internet,
// Microsoft, raw) with their addresses, the special entries, the mail profile on the Internet
// root (its password kept in the credentials file) and test messages. It works the tree and the
// buttons 1022 add, 1160 edit, 1023 delete, 1024 test and 1025 test all of its page.
#pragma once
#include <QObject>
#include <string>

#include "ui/progsetup/server_values.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace plat::ui {
class TemplateDialog;
}

namespace qnui {

class AlertTree : public QObject {
  Q_OBJECT

 public:
  enum Kind { kInternal = 0, kInternet = 1, kMicrosoft = 2, kRaw = 3 };

  // Fills the page's tree from the list; a coded password found there is taken to be moved to
  // the credentials file, else the password is read from it.
  AlertTree(plat::ui::TemplateDialog* page, QTreeWidget* tree, const progsetup::AlertList& list);

  QTreeWidget* tree() const { return tree_; }
  QTreeWidgetItem* root(Kind kind) const { return roots_[kind]; }
  // The list the tree shows.
  progsetup::AlertList collect() const;
  const std::string& password() const { return password_; }
  // Stores a changed password in the credentials file.
  void savePassword();
  // A command of the page: true when it was one of the tree's.
  bool command(u32 id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void addRoot(Kind kind, u32 nameId, int picture);
  void renameInternet();
  QTreeWidgetItem* addAddress(Kind kind, const std::string& address);
  QTreeWidgetItem* addSpecial(u32 which);
  QTreeWidgetItem* find(Kind kind, const std::string& address) const;
  Kind kindOf(const QTreeWidgetItem* item) const;
  bool isRoot(const QTreeWidgetItem* item) const;
  bool isSpecial(const QTreeWidgetItem* item) const;
  void add();
  void edit();
  void remove();
  void test(bool all);
  void follow();

  plat::ui::TemplateDialog* page_;
  QTreeWidget* tree_;
  QTreeWidgetItem* roots_[4] = {};
  std::string profile_, password_;
  bool passwordChanged_ = false;
};

}  // namespace qnui
