// dlgSetFileAction: how an action on an infected file is done (delete, rename or move, repair),
// or which options an action or the interactive virus query has (configuration mode). The answer
// is an action word of FA_* bits.
#pragma once
#include <memory>
#include <string>

#include "client/sync/qnsynclink.h"
#include "outside/shared/file_actions.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "platform/win/types.h"

// TRUE when the user confirmed with OK (or nothing had to be asked); *action and text change
// only then. text holds textSize bytes; a longer answer is refused and the dialog stays.
QN_API bool dlgSetFileAction(u32 kind, u32* action, char* text, u32 textSize, QWidget* owner,
                             FoundItem* item);

namespace forms {

// The repair groups for a found virus: the action with bits 16-19 chosen from the item; with bit
// 16, *messageId the text the Word 6 group shows and *allMacrosForced whether every macro must go.
u32 repairGroups(u32 action, const FoundItem* item, u32* messageId, bool* allMacrosForced);
// Whether the item is a plain local file (recycle bin and delete at start apply).
bool plainLocalFile(const FoundItem* item);

class FileActionDlg : public CQuarnDlg {
 public:
  // The dialog of a kind; null for kinds without one.
  static std::unique_ptr<FileActionDlg> make(u32 kind, u32 action, std::string text, u32 textSize,
                                             const FoundItem* item, QWidget* owner);
  // Builds the template and sets the controls up; 0 or the template's error.
  u32 setUp();
  u32 action() const { return action_; }
  const std::string& answerText() const { return text_; }
  // The last notice shown while the dialog stayed open (a string id); 0 when none.
  u32 lastNotice() const { return notice_; }

 protected:
  FileActionDlg(u32 templateId, u32 action, std::string text, u32 textSize, const FoundItem* item,
                QWidget* owner);
  // The kind's own controls; every kind builds on this one's.
  virtual u32 build();
  bool onCommand(u32 id) override;
  // OK processing: true when the dialog may close.
  virtual bool takeAnswer() = 0;
  // The "all" button; by default: bit 0 and OK.
  virtual void applyToAll();
  void notice(u32 id);
  void noticeText(const std::string& text);
  bool checked(u32 id) const;
  void check(u32 id, bool on);
  bool config() const { return action_ & FA_CONFIG; }
  void finishOk();

  u32 action_;
  std::string text_;
  u32 textSize_;
  const FoundItem* item_;
  u32 notice_ = 0;
};

}  // namespace forms
