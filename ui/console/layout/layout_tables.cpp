/*
 * Builds the word streams from which the console's pages are made, and checks that such a stream
 * can be walked to its end. The tables are static, made on first use and handed out by reference.
 * A parent stream names a nested page by its code alone, and nestedTable turns that code into the
 * table with the page's frames. Name words are addresses of string literals, so a table means
 * something only within the running process. The checker reads the words in the order in which the
 * builder writes them, so a change to one needs the same change to the other.
 */
#include "ui/console/layout/layout_tables.h"

#include <cstdio>

namespace qn::console {

namespace {

LayoutWord word(Element e) { return static_cast<LayoutWord>(e); }

// A choice's title id is also the command that picks it in the switch's menu, so the ids within
// one switch must differ.
constexpr u32 kTitleTree = 30300, kTitleList = 30301, kTitleResultsList = 30302,
              kTitleExplore = 30303;

// An unknown code gives an empty table; nestedTable asks only for codes that have a case here.
LayoutTable makeTable(u32 code) {
  LayoutBuilder b;
  switch (code) {
    case 6:
      b.frame(2, 1, "VirusesFrame").pane(Pane::kVirusesTree);
      // This frame is the second pane of the one above. Element::kFrame and Pane::kFrame are both
      // 1, so the same builder call serves at the top of a stream and inside a frame. The words
      // read 1, 2, 1, name, 9, then 1, 1, 2, name, 10, 11.
      b.frame(1, 2, "VirListFrame").pane(Pane::kVirusesList).pane(Pane::kSpecialViewViruses);
      break;
    case 7:
      b.frame(2, 1, "ResultsFrame").pane(Pane::kResultTree).pane(Pane::kResultList);
      break;
    case 8:
      b.frame(2, 1, "Tasks20Frame").pane(Pane::kViewTask);
      b.frame(1, 2, "Properties20Frame").pane(Pane::kSpecialViewTask);
      b.viewSwitch("ProperSwitch", std::array<SwitchChoice, 2>{{{Pane::kTaskInfoTree, kTitleTree},
                                                                {Pane::kViewProp, kTitleList}}});
      break;
    case 20:
      b.frame(2, 1, "Tasks30Frame").pane(Pane::kTaskTree);
      // The same switch name as under code 8 with the choices in reverse order. The stored choice
      // is an index, so 0 means kViewProp here and kTaskInfoTree there.
      b.viewSwitch("ProperSwitch",
                   std::array<SwitchChoice, 2>{
                       {{Pane::kViewProp, kTitleList}, {Pane::kTaskInfoTree, kTitleTree}}});
      break;
    case 22:
      b.frame(2, 1, "ExplorerFrame").pane(Pane::kResultTreeEx).pane(Pane::kResultListEx);
      break;
    case 29:
      b.frame(2, 1, "VirusesFrame").pane(Pane::kVirusesTree);
      // Three rows here against two under code 6. Their stored values have 4 and 3 words, so
      // restoreGridSizes refuses to put one onto the other.
      b.frame(1, 3, "VirListFrame")
          .pane(Pane::kFilter)
          .pane(Pane::kVirusesList)
          .pane(Pane::kSpecialViewViruses);
      break;
    default:
      break;
  }
  return b.take();
}

LayoutTable makeEnhanced30() {
  LayoutBuilder b;
  // BuildTabs reads exactly this many tabs, so the count must match the tab calls below, each
  // followed directly by the element of its page.
  b.tabs(5);
  b.tab({6160, 16, 0, 105, 1, 30063}).element(Element::kTasks30);
  // The element code is 0x8010, negative as a signed 16-bit number, by which AddTab knows a page
  // that gets no tab. It still counts among the five.
  b.tab({6161, 17, 1, 57, 3, kNoString}).element(Element::kResultsContainer);
  b.tab({6162, 18, 2, 42, 2, 30065}).element(Element::kViruses30);
  b.tab({6165, 26, 1, 53, 3, kNoString}).element(Element::kEnterprise);
  b.tab({6163, 19, 3, 47, 0, 30066}).element(Element::kHelpWindow);
  return b.take();
}

LayoutTable makeEnhanced20() {
  LayoutBuilder b;
  b.tabs(4);
  b.tab({6160, 20, 0, 105, 1, 30063}).element(Element::kTasks20);
  b.tab({6161, 21, 1, 57, 0, 30064}).element(Element::kResults20);
  b.tab({6162, 22, 2, 42, 2, 30065}).element(Element::kViruses20);
  b.tab({6163, 23, 3, 47, 0, 30066}).element(Element::kHelpWindow);
  return b.take();
}

LayoutTable makeSimple20() {
  LayoutBuilder b;
  // The header's three parameters are followed by one element, here the frame with its two rows.
  b.helpHeader(24, 0, 1);
  b.frame(1, 2, "ButtonsFrame").pane(Pane::kSimpleTasks).pane(Pane::kSimpleButtons);
  return b.take();
}

LayoutTable makeResultsPage() {
  LayoutBuilder b;
  b.frame(1, 2, "Results30Frame").pane(Pane::kProgress);
  // kExplorer is code 22, so the second choice is a whole nested frame, while the first is a
  // single view.
  b.viewSwitch("ResultsSwitch",
               std::array<SwitchChoice, 2>{
                   {{Pane::kResultList30, kTitleResultsList}, {Pane::kExplorer, kTitleExplore}}});
  return b.take();
}

// Codes that stand for one view and take no further words. kFrame and kSwitch are absent because
// parameters follow them, kResults20 and kExplorer because they lead to nested tables. A new view
// code has to be added here, or checkLayoutTable reports its pane as unknown.
bool isViewPane(u32 code) {
  switch (static_cast<Pane>(code)) {
    case Pane::kViewTask:
    case Pane::kSpecialViewTask:
    case Pane::kViewProp:
    case Pane::kVirusesTree:
    case Pane::kVirusesList:
    case Pane::kSpecialViewViruses:
    case Pane::kResultTree:
    case Pane::kResultList:
    case Pane::kSimpleButtons:
    case Pane::kProgress:
    case Pane::kTaskInfoTree:
    case Pane::kResultList30:
    case Pane::kResultTreeEx:
    case Pane::kResultListEx:
    case Pane::kTaskTree:
    case Pane::kSimpleTasks:
    case Pane::kFilter:
      return true;
    default:
      return false;
  }
}

// A recursive walk over one table with a single read position. A failed step returns false up
// through all callers, so the walk ends at the first error.
class Checker {
 public:
  explicit Checker(const LayoutTable& t) : t_(t) {}

  std::string run() {
    if (!element(0)) return error_;
    // One element must use up the table; words left over mean, for example, a count that is too
    // small.
    if (pos_ != t_.size()) fail("words left behind the first element");
    return error_;
  }

 private:
  // Keeps the first message only. A bad code has already been taken when it is reported, so the
  // position is that of the word after it: a bad first word is "at word 1".
  bool fail(const char* what) {
    if (error_.empty()) {
      char where[32];
      std::snprintf(where, sizeof where, " at word %zu", pos_);
      error_ = std::string(what) + where;
    }
    return false;
  }
  bool take(LayoutWord* out) {
    if (pos_ >= t_.size()) return fail("table ends inside an element");
    *out = t_[pos_++];
    return true;
  }
  bool nested(u32 code, int depth) {
    const LayoutTable* table = nestedTable(code);
    if (table == nullptr) return fail("no nested table");
    // The nested table gets its own checker one level deeper, so tables that named each other in a
    // circle would end at the depth limit in element instead of recursing without end.
    std::string inner = Checker(*table).run(depth + 1);
    if (!inner.empty()) return fail(("nested table: " + inner).c_str());
    return true;
  }
  std::string run(int depth) {
    depth_ = depth;
    return run();
  }

  bool frameBody() {
    LayoutWord cols, rows, name;
    if (!take(&cols) || !take(&rows) || !take(&name)) return false;
    if (cols == 0 || rows == 0 || cols * rows > 16) return fail("frame grid out of range");
    if (cols > 1 && rows > 1) return fail("frame with both rows and columns");
    if (layoutName(name) == nullptr || *layoutName(name) == 0) return fail("frame without name");
    // Past the checks above one of the two counts is 1, so the product is the number of panes
    // along the splitter. A pane may be a frame again, which brings the walk back here.
    for (LayoutWord i = 0; i < cols * rows; ++i) {
      if (!pane()) return false;
    }
    return true;
  }

  bool pane() {
    LayoutWord code;
    if (!take(&code)) return false;
    if (code == static_cast<LayoutWord>(Pane::kFrame)) return frameBody();
    if (code == static_cast<LayoutWord>(Pane::kSwitch)) {
      LayoutWord count, name;
      if (!take(&count) || !take(&name)) return false;
      if (count == 0 || count > kMaxSwitchChoices) return fail("switch choice count");
      if (layoutName(name) == nullptr || *layoutName(name) == 0) return fail("switch without name");
      for (LayoutWord i = 0; i < count; ++i) {
        LayoutWord choice, title;
        if (!take(&choice) || !take(&title)) return false;
        // A choice is a view or a nested page. A frame or another switch fails, since a choice has
        // room for a code and a title only.
        if (!isViewPane(static_cast<u32>(choice)) &&
            nestedTable(static_cast<u32>(choice)) == nullptr)
          return fail("switch choice is no view");
      }
      return true;
    }
    if (isViewPane(static_cast<u32>(code))) return true;
    // The two nested pages that can stand directly as a pane.
    if (code == static_cast<LayoutWord>(Pane::kResults20) ||
        code == static_cast<LayoutWord>(Pane::kExplorer))
      return nested(static_cast<u32>(code), depth_);
    return fail("unknown pane code");
  }

  bool element(int) {
    if (depth_ > 4) return fail("nesting too deep");
    LayoutWord code;
    if (!take(&code)) return false;
    // No default: a code outside the enum matches no case and reaches the error at the end.
    switch (static_cast<Element>(code)) {
      case Element::kTabs: {
        LayoutWord count;
        if (!take(&count)) return false;
        if (count == 0 || count > 32) return fail("tab count");
        for (LayoutWord i = 0; i < count; ++i) {
          LayoutWord spec;
          // The six words of a TabSpec; the tab's page follows them as an element of its own.
          for (int k = 0; k < 6; ++k) {
            if (!take(&spec)) return false;
          }
          if (!element(0)) return false;
        }
        return true;
      }
      case Element::kFrame:
        return frameBody();
      case Element::kViruses20:
      case Element::kResults20:
      case Element::kTasks20:
      case Element::kTasks30:
      case Element::kViruses30:
        return nested(static_cast<u32>(code), depth_);
      case Element::kHelpHeader: {
        LayoutWord w;
        for (int k = 0; k < 3; ++k) {
          if (!take(&w)) return false;
        }
        return element(0);
      }
      case Element::kHelpWindow:
      case Element::kEnterprise:
      case Element::kResultsContainer:
        return true;
    }
    return fail("unknown element code");
  }

  const LayoutTable& t_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

LayoutBuilder& LayoutBuilder::tabs(u32 count) {
  words_.push_back(word(Element::kTabs));
  words_.push_back(count);
  return *this;
}

LayoutBuilder& LayoutBuilder::tab(const TabSpec& tab) {
  // This order is the one BuildTabs reads by position, so it may change only together with that
  // reader.
  words_.insert(words_.end(),
                {tab.titleId, tab.helpId, tab.bitmap, tab.image, tab.statusMode, tab.tipId});
  return *this;
}

LayoutBuilder& LayoutBuilder::element(Element code) {
  words_.push_back(word(code));
  return *this;
}

LayoutBuilder& LayoutBuilder::helpHeader(u32 helpId, u32 bitmap, u32 statusMode) {
  words_.insert(words_.end(), {word(Element::kHelpHeader), helpId, bitmap, statusMode});
  return *this;
}

LayoutBuilder& LayoutBuilder::frame(u32 columns, u32 rows, const char* name) {
  // Stores the pointer, not the text, so the name must outlive the table, as a string literal
  // does.
  words_.insert(words_.end(),
                {word(Element::kFrame), columns, rows, reinterpret_cast<LayoutWord>(name)});
  return *this;
}

LayoutBuilder& LayoutBuilder::pane(Pane code) {
  words_.push_back(static_cast<LayoutWord>(code));
  return *this;
}

const LayoutTable& layoutTableFor(const std::string& kind) {
  // All three are built on the first call, whatever the kind. They are never changed or moved
  // afterwards, so streams may keep pointers into them.
  static const LayoutTable enhanced30 = makeEnhanced30();
  static const LayoutTable enhanced20 = makeEnhanced20();
  static const LayoutTable simple20 = makeSimple20();
  if (kind == "_Enhanced20") return enhanced20;
  if (kind == "_Simple20") return simple20;
  return enhanced30;
}

const LayoutTable* nestedTable(u32 code) {
  // Null is the answer for a code without a table; the checker uses that to tell nested pages from
  // other codes.
  static const LayoutTable t6 = makeTable(6), t7 = makeTable(7), t8 = makeTable(8),
                           t20 = makeTable(20), t22 = makeTable(22), t29 = makeTable(29);
  switch (code) {
    case 6:
      return &t6;
    case 7:
      return &t7;
    case 8:
      return &t8;
    case 20:
      return &t20;
    case 22:
      return &t22;
    case 29:
      return &t29;
    default:
      return nullptr;
  }
}

const LayoutTable& resultsPageTable() {
  static const LayoutTable table = makeResultsPage();
  return table;
}

std::string checkLayoutTable(const LayoutTable& table) { return Checker(table).run(); }

}  // namespace qn::console
