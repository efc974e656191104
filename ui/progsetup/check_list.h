// A list view of named bits with check boxes: the rights list of the account dialogs and the
// switch lists of the settings pages.
#pragma once
#include <vector>

#include "platform/win/types.h"

class QTreeWidget;

namespace progsetup {

// A row: a string of the settings texts and the bit it stands for.
struct BitRow {
  u32 textId;
  u32 bit;
};

// Fills the list with a checkable row per entry, checked when its bit is set in word.
void fillBitList(QTreeWidget* list, const std::vector<BitRow>& rows, u32 word);
// The bits of the checked rows; *shown gets those of all rows.
u32 checkedBits(const QTreeWidget* list, u32* shown = nullptr);
// The widest row text in the list's font plus the check box and extra pixels.
int bitListWidth(const QTreeWidget* list, const std::vector<BitRow>& rows, int extra);

}  // namespace progsetup
