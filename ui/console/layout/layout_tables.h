// The console's layout tables: per UI kind a stream of words naming the main tab control, its tabs,
// splitter frames with their panes, view switches and views. Streams are built through a typed
// builder (codes are enums, names are texts, a switch holds at most ten choices by its type), and
// the kit's stream interface reads them as words; a name word holds the address of a static text.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "outside/uikit/user_int.h"
#include "platform/win/types.h"

namespace qn::console {

using LayoutWord = std::uintptr_t;
using LayoutTable = std::vector<LayoutWord>;

// Elements that CConsoleUI::Create(stream, parent, task) makes.
enum class Element : u32 {
  kTabs = 0,
  kFrame = 1,
  kViruses20 = 6,
  kResults20 = 7,
  kTasks20 = 8,
  kHelpHeader = 15,
  kTasks30 = 20,
  kHelpWindow = 28,
  kViruses30 = 29,
  kEnterprise = 31,  // the kit's own page
  kResultsContainer = 0x8010,
};

// Pane codes whose view class CConsoleUI::Create(stream) answers; kSwitch is the frame's own.
enum class Pane : u32 {
  kFrame = 1,
  kViewTask = 2,
  kSpecialViewTask = 3,
  kViewProp = 4,
  kResults20 = 7,
  kVirusesTree = 9,
  kVirusesList = 10,
  kSpecialViewViruses = 11,
  kResultTree = 12,
  kResultList = 13,
  kSimpleButtons = 14,
  kProgress = 17,
  kSwitch = 18,
  kTaskInfoTree = 19,
  kResultList30 = 21,
  kExplorer = 22,
  kResultTreeEx = 23,
  kResultListEx = 24,
  kTaskTree = 26,
  kSimpleTasks = 27,
  kFilter = 30,
};

inline constexpr u32 kMaxSwitchChoices = 10;
inline constexpr u32 kNoString = 0xFFFF;

struct TabSpec {
  u32 titleId, helpId, bitmap, image, statusMode, tipId;
};

struct SwitchChoice {
  Pane pane;
  u32 titleId;
};

// Builds one stream. Elements that hold others (a tab's page, a frame's panes) are followed by
// them, in the order the interpreter makes them.
class LayoutBuilder {
 public:
  LayoutBuilder& tabs(u32 count);
  LayoutBuilder& tab(const TabSpec& tab);
  LayoutBuilder& element(Element code);
  LayoutBuilder& helpHeader(u32 helpId, u32 bitmap, u32 statusMode);
  // A frame of columns x rows; its panes follow column by column, within a column from the top.
  LayoutBuilder& frame(u32 columns, u32 rows, const char* name);
  LayoutBuilder& pane(Pane code);
  template <std::size_t N>
  LayoutBuilder& viewSwitch(const char* name, const std::array<SwitchChoice, N>& choices) {
    static_assert(N >= 1 && N <= kMaxSwitchChoices, "a view switch holds one to ten choices");
    words_.push_back(static_cast<LayoutWord>(Pane::kSwitch));
    words_.push_back(N);
    words_.push_back(reinterpret_cast<LayoutWord>(name));
    for (const SwitchChoice& c : choices) {
      words_.push_back(static_cast<LayoutWord>(c.pane));
      words_.push_back(c.titleId);
    }
    return *this;
  }
  LayoutTable take() { return std::move(words_); }

 private:
  LayoutTable words_;
};

// The table of a UI kind: "_Enhanced20", "_Simple20", anything else "_Enhanced30".
const LayoutTable& layoutTableFor(const std::string& kind);
// The nested table behind an element or pane code (6, 7, 8, 20, 22, 29); null for other codes.
const LayoutTable* nestedTable(u32 code);
// The page of one task's results in the "_Enhanced30" layout.
const LayoutTable& resultsPageTable();

// The text of a name word.
inline const char* layoutName(LayoutWord word) { return reinterpret_cast<const char*>(word); }

// Walks a table as the interpreter does, within its bounds: every element's parameters present,
// frames with their pane counts, switches with one to ten choices and known pane codes, names
// present, nested tables resolved. Empty when sound, else what is wrong and where.
std::string checkLayoutTable(const LayoutTable& table);

}  // namespace qn::console
