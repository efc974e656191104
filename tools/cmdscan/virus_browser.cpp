// The virus-list browser: every known virus sorted by name, paged, with a wildcard filter the user
// edits. Message thread; keys from the key queue.
#include "tools/cmdscan/cmd_scanner.h"

namespace {

constexpr u8 kAttrPrompt = 0x1E;
constexpr u8 kAttrStop = 0x4E;

}  // namespace

// Two nested loops share the filter text. The outer one rebuilds the entries from it and starts
// again at the first page; the inner one edits it and moves through the pages, so an edited filter
// takes effect only when Enter leaves the inner loop. Without an interactive view the whole list
// goes out once and no key is read.
void CCmdScanner::ShowVirusList() {
  view_->info(kTextReadingList);
  view_->prompt(host_.Text(kTextPleaseWait), kAttrPrompt);
  const std::vector<VirusListRecord> records =
      virusList_ ? virusList_->SortedRecords() : std::vector<VirusListRecord>();
  if (!view_->interactive()) {
    view_->virusList(CVirusListMap::Filter(records, "*"));
    return;
  }
  std::string filter = "*";
  size_t cursor = filter.size();
  for (;;) {
    view_->info(kTextFiltering);
    view_->prompt(host_.Text(kTextPleaseWait), kAttrPrompt);
    const std::vector<std::string> entries = CVirusListMap::Filter(records, filter);
    // At least 1, because End divides by the page size.
    const size_t page = std::max<size_t>(view_->virusPageSize(), 1);
    size_t top = 0;
    view_->virusPage(entries, top);
    view_->prompt(host_.Text(kTextBrowserPrompt), kAttrPrompt);
    for (;;) {
      if (cursor > filter.size()) cursor = filter.size();
      view_->filterField(filter, cursor);
      const u16 key = keys_.GetKey();
      const size_t oldTop = top;
      if (key == kKeyEnter) break;
      if (key == kKeyEscape) {
        // 6 is the Win32 answer IDYES; after another answer the browser's prompt has to be put
        // back.
        if (view_->askYesNo(host_.Text(kTextStopQuestion), kAttrStop) == 6) return;
        view_->prompt(host_.Text(kTextBrowserPrompt), kAttrPrompt);
        continue;
      }
      switch (key) {
        case kKeyHome:
          top = 0;
          break;
        case kKeyEnd:
          // Start of the last page that holds an entry: 45 entries at 20 a page give 44 / 20 * 20
          // = 40, and 40 entries give 20, not an empty page at 40.
          top = entries.empty() ? 0 : (entries.size() - 1) / page * page;
          break;
        case kKeyPageUp:
        case kKeyUp:
          // The minimum keeps the unsigned top from wrapping below zero.
          if (top > 0) top -= std::min(top, page);
          break;
        case kKeyPageDown:
        case kKeyDown:
          if (top + page < entries.size()) top += page;
          break;
        case kKeyLeft:
          if (cursor > 0) --cursor;
          break;
        case kKeyRight:
          if (cursor < filter.size()) ++cursor;
          break;
        case kKeyBackspace:
          if (cursor > 0) filter.erase(--cursor, 1);
          break;
        case kKeyDelete:
          if (cursor < filter.size()) filter.erase(cursor, 1);
          break;
        default:
          // Printable characters only: keys without one and other code points are ignored.
          if (key >= 0x20 && key < 0x7F) filter.insert(cursor++, 1, static_cast<char>(key));
          break;
      }
      if (top != oldTop) view_->virusPage(entries, top);
    }
  }
}
