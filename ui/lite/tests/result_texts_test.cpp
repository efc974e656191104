// What the results list shows and offers: column texts, tooltips and the action mask.
#include "ui/lite/result_texts.h"

#include <gtest/gtest.h>

#include "ui/lite/tests/lite_fixtures.h"

namespace {

using litetest::row;

// Checks the results list's text and mask functions against tables of findings built with row(),
// without any window. IdTexts turns string ids into visible text, so an expected column or tooltip
// also proves which string was chosen. kTextOp places an operation number above FOUND_OP_SHIFT in
// the flags, where it shares the word with the kind of finding. The mask test needs no texts: it
// goes from selection and rights straight to the bits.
constexpr u32 kTextOp(u32 op) { return op << FOUND_OP_SHIFT; }

// Ids as texts, so each case shows which string it took; error texts name code and default.
class IdTexts : public ResultTextSource {
 public:
  std::string String(u32 id) const override {
    // Texts that take an argument or start a list get real wording, so the test also sees how they
    // are filled in; 452 with "/q/v" becomes "moved: /q/v".
    switch (id) {
      case 452:
        return "moved: %s";
      case 456:
        return "File was moved/renamed to %s";
      case 30103:
        return "Infection: %s";
      case 30105:
        return "Changed: ";
      default:
        return "<" + std::to_string(id) + ">";
    }
  }
  std::string ErrorString(u32 code, u32 defaultId) const override {
    return "err" + std::to_string(code) + "/" + std::to_string(defaultId);
  }
};

TEST(ResultTexts, InfectionAndOperationColumns) {
  const IdTexts texts;
  // The same code lands in different columns: without an operation, 21 fills the infection column,
  // while 5 beside an operation shows as that operation's failure and leaves the infection alone.
  // A change mask is not listed bit by bit in id order: 0x270 has four bits set, yet gives three
  // texts with 30110 first.
  const struct {
    FoundRow r;
    std::string infection, operation;
  } cases[] = {
      {row("/v", FOUND_VIRUS, 0, 0, "EICAR"), "EICAR", ""},
      {row("/e", 0, 21), "err21/7169", ""},
      {row("/n", FOUND_CHANGED, 0, 0x1), "<30101>", ""},
      {row("/d", FOUND_CHANGED, 0, 0x2), "<30102>", ""},
      {row("/c", FOUND_CHANGED, 0, 0x180), "Changed: <30107>, <30108>", ""},
      {row("/c", FOUND_CHANGED, 0, 0x270), "Changed: <30110>, <30106>, <30109>", ""},
      {row("/v", FOUND_VIRUS | kTextOp(1), 0, 0, "V"), "V", "<450>"},
      {row("/v", FOUND_VIRUS | kTextOp(2), 0, 0, "V", "/q/v"), "V", "moved: /q/v"},
      {row("/v", FOUND_VIRUS | kTextOp(3), 0, 0, "V"), "V", "<451>"},
      {row("/v", FOUND_VIRUS | kTextOp(4), 0, 0, "V"), "V", ""},
      {row("/v", FOUND_VIRUS | kTextOp(1), RC_CONTAINER_IN_USE, 0, "V"), "V", "<460>"},
      {row("/v", FOUND_VIRUS | kTextOp(1), 5, 0, "V"), "V", "err5/453"},
      {row("/v", FOUND_VIRUS | kTextOp(2), 5, 0, "V"), "V", "err5/455"},
      {row("/v", FOUND_VIRUS | kTextOp(3), 5, 0, "V"), "V", "err5/454"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InfectionText(c.r, texts), c.infection) << c.r.item.name << " " << c.r.item.flags;
    EXPECT_EQ(OperationText(c.r, texts), c.operation) << c.r.item.name << " " << c.r.item.flags;
  }
}

TEST(ResultTexts, Tooltips) {
  const IdTexts texts;
  EXPECT_EQ(TooltipText(row("/v", FOUND_VIRUS, 0, 0, "EICAR"), "/v", texts),
            "/v\nInfection: EICAR");
  // The tooltip takes the longer string 456 for a move, where the operation column takes 452.
  EXPECT_EQ(TooltipText(row("/v", FOUND_VIRUS | kTextOp(2), 0, 0, "E", "/q"), "/v", texts),
            "/v\nInfection: E\nFile was moved/renamed to /q");
  EXPECT_EQ(TooltipText(row("/c", FOUND_CHANGED | kTextOp(5), 9, 0x1), "/c", texts),
            "/c\n<30101>\nerr9/30092");
  // A container in use has a text of its own, 30099, in place of the error text with code and
  // default.
  EXPECT_EQ(
      TooltipText(row("/v", FOUND_VIRUS | kTextOp(1), RC_CONTAINER_IN_USE, 0, "E"), "/v", texts),
      "/v\nInfection: E\n<30099>");
}

TEST(ResultTexts, ActionMaskBySelectionAndRights) {
  constexpr u32 kAll = kRightAll;
  // In the mask 1 is repair, 2 delete, 4 move and 8 ignore, so 0xE is everything but repair. Two
  // selected rows are not judged one by one: a plain finding (0xE) with a deleted one (0x8) gives
  // 0xF, and with kRightDelete alone two rows give 2 + 8 = 0xA.
  const struct {
    std::vector<FoundRow> selection;
    u32 rights, mask;
  } cases[] = {
      {{}, kAll, 0},
      {{row("/v", FOUND_VIRUS)}, kAll, 0xE},
      {{row("/v", FOUND_VIRUS, 0, 0x800)}, kAll, 0xF},
      {{row("/v", FOUND_VIRUS, 0, 0x2800)}, kAll, 0xE},
      {{row("/v", FOUND_VIRUS | 0x4)}, kAll, 0xF},
      {{row("/v", FOUND_VIRUS | 0x1)}, kAll, 0x8},
      {{row("/v", FOUND_VIRUS | 0x3)}, kAll, 0xE},
      {{row("*MEM", FOUND_VIRUS)}, kAll, 0x8},
      {{row("*boota", FOUND_VIRUS)}, kAll, 0x9},
      // A repaired finding cannot be repaired again; a deleted or moved one can only be ignored.
      {{row("/v", FOUND_VIRUS | kTextOp(3) | 0x4)}, kAll, 0xE},
      {{row("/v", FOUND_VIRUS | kTextOp(1))}, kAll, 0x8},
      {{row("/v", FOUND_VIRUS | kTextOp(2))}, kAll, 0x8},
      {{row("/v", FOUND_VIRUS | kTextOp(1), 5)}, kAll, 0xE},
      {{row("/a", FOUND_VIRUS), row("/b", FOUND_VIRUS | kTextOp(1))}, kAll, 0xF},
      // Rights.
      {{row("/a", FOUND_VIRUS), row("/b", 0)}, 0, 0x8},
      {{row("/a", FOUND_VIRUS), row("/b", 0)}, kRightRepair | kRightMove, 0xD},
      {{row("/a", FOUND_VIRUS), row("/b", 0)}, kRightDelete, 0xA},
      {{row("*BOOTB", FOUND_VIRUS)}, kRightRepair, 0x8},
      {{row("*BOOTB", FOUND_VIRUS)}, kRightRepairBoot, 0x9},
  };
  for (const auto& c : cases) {
    // The first name is read only when there is a row, as the first case has an empty selection.
    EXPECT_EQ(ActionMask(c.selection, c.rights), c.mask)
        << c.selection.size() << " rows, first "
        << (c.selection.empty() ? "" : c.selection[0].item.name) << " rights " << c.rights;
  }
}

}  // namespace
