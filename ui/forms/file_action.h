// dlgSetFileAction: how an action on an infected file is done (delete, rename or move, repair),
// or which options an action or the interactive virus query has (configuration mode). The answer
// is an action word of FA_* bits.
#pragma once
#include <memory>
#include <string>

#include "client/sync/qnsynclink.h"
#include "outside/shared/ui/quarn_dlg.h"
#include "platform/win/types.h"

inline constexpr u32 FA_ALL = 0x1;
inline constexpr u32 FA_CONFIG = 0x2;
inline constexpr u32 FA_NO_ALL_BUTTON = 0x4;
inline constexpr u32 FA_CONFIRM_DELETE = 0x10;
inline constexpr u32 FA_NO_STOP = 0x40;
inline constexpr u32 FA_REPAIR_WORD6 = 0x10000;
inline constexpr u32 FA_REPAIR_WORD97 = 0x20000;
inline constexpr u32 FA_REPAIR_EXE = 0x40000;
inline constexpr u32 FA_REPAIR_BOOT = 0x80000;
inline constexpr u32 FA_REPAIR_GROUPS = 0xF0000;
inline constexpr u32 FA_VIRUS_MACRO_ONLY = 0x100000;  // also: the query offers Delete
inline constexpr u32 FA_OFFER_REPAIR = 0x200000;
inline constexpr u32 FA_OFFER_MOVE = 0x400000;
inline constexpr u32 FA_OFFER_STOP = 0x800000;
inline constexpr u32 FA_MOVE = 0x1000000;
inline constexpr u32 FA_MOVE_AT_START = 0x2000000;
inline constexpr u32 FA_RENAME = 0x4000000;
inline constexpr u32 FA_DELETE_RECYCLE = 0x10000000;
inline constexpr u32 FA_DELETE_PERMANENT = 0x20000000;
inline constexpr u32 FA_DELETE_AT_START = 0x40000000;

inline constexpr u32 FA_KIND_DELETE = 1, FA_KIND_MOVE = 2, FA_KIND_REPAIR = 3,
                     FA_KIND_MESSAGE = 4, FA_KIND_QUERY = 5;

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
