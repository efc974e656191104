/*
 * Reads the help's contents page and id reference into a flat list of topics, and answers lookups
 * and text searches from it. Nesting is kept just as a level number beside the file order, so
 * next, previous and parent come from scanning that list. Help ids are resolved against the
 * topics' anchors while loading, so the topics must be read first. Searching walks the help
 * folder's pages and uses the topics again for titles. Tags, file names and hosts are compared
 * without regard to case, while finding a page's topic is exact.
 */
#include "ui/assist/help_contents.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace qn::assist {
namespace {

// The test of at comes first because the subtraction is unsigned: with at past the end it would
// wrap to a huge length and let the loop read outside the text.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[at + i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, 0, b);
}

void toUpper(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Drops the '\r' that a file with Windows line ends leaves before the newline, so it cannot end up
// in a title.
bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string capped(std::string text) {
  if (text.size() > kHelpTextMax) text.resize(kHelpTextMax);
  return text;
}

// Each entity becomes one blank, and the search goes on after it: "Scan&nbsp;Now" gives "Scan
// Now".
std::string replaceBlanks(std::string title) {
  for (std::string_view entity : {std::string_view("&nbsp;"), std::string_view("&sp;")}) {
    size_t at = 0;
    while ((at = title.find(entity, at)) != std::string::npos) {
      title.replace(at, entity.size(), " ");
      ++at;
    }
  }
  return title;
}

// Without a '#', find gives npos and min turns that into the full length, so the address comes
// back whole.
std::string_view withoutAnchor(std::string_view address) {
  return address.substr(0, std::min(address.find('#'), address.size()));
}

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Goes from one '<' to the next within a line; just the count of open lists carries over to the
// following lines. A link outside any list gets level -1, so users of level must cope with
// negative values.
std::vector<HelpTocEntry> readToc(std::istream& in) {
  std::vector<HelpTocEntry> topics;
  int openLists = 0;
  std::string line;
  while (readLine(in, line)) {
    size_t pos = 0;
    while ((pos = line.find('<', pos)) != std::string::npos) {
      if (startsWithNoCase(line, pos, "<UL>")) {
        ++openLists;
      } else if (startsWithNoCase(line, pos, "</UL")) {
        --openLists;
      } else if (startsWithNoCase(line, pos, "<LI>") || startsWithNoCase(line, pos, "</LI") ||
                 startsWithNoCase(line, pos, "</A>")) {
        // passed over
      } else if (startsWithNoCase(line, pos, "<A H")) {
        // The quotes must open inside this tag: an entry without them must not take the
        // address of the next one on the line.
        size_t open = line.find('"', pos);
        if (open > line.find('>', pos)) open = std::string::npos;
        // The closing quote may lie anywhere later on the line. Without one the link is skipped,
        // and the scan resumes just after its '<'.
        size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) {
          ++pos;
          continue;
        }
        HelpTocEntry entry;
        // The outermost list has openLists at 1 and so gives level 0.
        entry.level = openLists - 1;
        entry.address = capped(line.substr(open + 1, close - open - 1));
        size_t start = line.find('>', close);
        if (start != std::string::npos) {
          size_t end = line.find('<', start + 1);
          // The title runs to the next '<' or, without one, to the end of the line; text on the
          // following line is not added. Blanks are replaced before the cut to kHelpTextMax, so
          // the limit counts the final characters.
          entry.title = capped(replaceBlanks(line.substr(
              start + 1, end == std::string::npos ? std::string::npos : end - start - 1)));
          // Stops on the '<' that ended the title, usually that of "</A>", so that this tag is
          // examined as well. The continue below skips the ++pos that would step over it.
          pos = end == std::string::npos ? line.size() : end;
        } else {
          pos = line.size();
        }
        topics.push_back(std::move(entry));
        continue;
      } else {
        break;  // any other tag ends this line
      }
      ++pos;
    }
  }
  return topics;
}

// A usable line is "0x", hex digits, at least one other character and an alphanumeric name.
// "0x4006 Scan" gives id 0x4006 and the name "Scan"; lines of another form are passed over.
std::map<uint16_t, std::string> readHelpIds(std::istream& in,
                                            const std::vector<HelpTocEntry>& topics) {
  std::map<uint16_t, std::string> ids;
  std::string line;
  while (readLine(in, line)) {
    if (!startsWithNoCase(line, 0, "0x")) continue;
    size_t pos = 2;
    uint32_t id = 0;
    size_t digits = 0;
    while (pos < line.size() && std::isxdigit(static_cast<unsigned char>(line[pos]))) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[pos])));
      // Surplus leading digits are shifted out of the 32 bits, and the low 16 are kept when
      // storing: "0x14006" is stored as 0x4006.
      id = (id << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++pos;
      ++digits;
    }
    size_t separator = pos;
    while (pos < line.size() && !isAlnum(line[pos])) ++pos;
    size_t anchorStart = pos;
    while (pos < line.size() && isAlnum(line[pos])) ++pos;
    // Skips a line without digits, without a separator after them or without a name; an empty name
    // would match the first topic that has an anchor.
    if (digits == 0 || separator == anchorStart || anchorStart == pos) continue;
    std::string_view anchor(line.data() + anchorStart, pos - anchorStart);
    for (const HelpTocEntry& topic : topics) {
      size_t hash = topic.address.find('#');
      if (hash == std::string::npos) continue;
      // The reference names anchors only up to a hyphen, so "Scan" stands for "#Scan-Now"; it
      // must end at a non-alphanumeric character, so "#Scanner" is another anchor.
      std::string_view topicAnchor = std::string_view(topic.address).substr(hash + 1);
      if (startsWithNoCase(topicAnchor, 0, anchor) &&
          (topicAnchor.size() == anchor.size() || !isAlnum(topicAnchor[anchor.size()]))) {
        // emplace keeps an id that is already there, so with duplicate ids the first line that
        // found a topic wins.
        ids.emplace(static_cast<uint16_t>(id & 0xFFFF), topic.address);
        break;
      }
    }
  }
  return ids;
}

std::string localPathOf(std::string_view address) {
  if (!startsWithNoCase(address, 0, "file:")) return std::string(address);
  std::string_view rest = address.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    // "file://host/path": only an empty or local host names this machine.
    size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equalNoCase(host, "localhost")) return std::string();
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Percent escapes, as in "My%20Help".
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // An escape needs two hex digits after the '%'; otherwise the '%' is copied as it stands, as
    // in "50%" or "%zz".
    if (rest[i] == '%' && i + 2 < rest.size() &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

std::string helpFolderPath(std::string_view folder) {
  std::string path = localPathOf(folder);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Clears first, so a missing contents file leaves no topics or ids of an earlier folder. The
// reference is read last because its ids are matched against topics_.
void HelpContents::load(const std::string& helpFolder, const std::string& programFolder) {
  clear();
  std::ifstream toc(helpFolderPath(helpFolder) + "toc.htm");
  if (!toc) return;
  topics_ = readToc(toc);
  std::ifstream ref(helpFolderPath(programFolder) + "Quarn32.ref");
  if (ref) ids_ = readHelpIds(ref, topics_);
}

void HelpContents::setTopics(std::vector<HelpTocEntry> topics,
                             std::map<uint16_t, std::string> ids) {
  topics_ = std::move(topics);
  ids_ = std::move(ids);
}

void HelpContents::clear() {
  topics_.clear();
  ids_.clear();
}

std::optional<std::string> HelpContents::pageOfId(uint16_t helpId) const {
  auto it = ids_.find(helpId);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

// The topic's page must be the tail of the path and start at a separator: "scan.htm" matches
// "/help/scan.htm" but not "/help/myscan.htm". Topics that consist of an anchor alone are passed
// over, since an empty tail would match any page.
int HelpContents::topicOf(std::string_view page) const {
  std::string_view path = withoutAnchor(page);
  for (size_t i = 0; i < topics_.size(); ++i) {
    std::string_view topic = withoutAnchor(topics_[i].address);
    if (topic.empty() || path.size() < topic.size()) continue;
    if (path.substr(path.size() - topic.size()) != topic) continue;
    size_t before = path.size() - topic.size();
    if (before == 0 || path[before - 1] == '/' || path[before - 1] == '\\')
      return static_cast<int>(i);
  }
  return -1;
}

// Next and Previous follow the file order across levels. The parent is the nearest earlier topic
// with a lower level: with levels 0, 1, 2, 1 the last topic's parent is the first. Outermost
// topics lead to the contents page itself, and a page that is no topic has no neighbours.
std::optional<std::string> HelpContents::neighbour(std::string_view page, Neighbour which) const {
  int index = topicOf(page);
  if (index < 0) return std::nullopt;
  switch (which) {
    case Neighbour::Next:
      if (static_cast<size_t>(index) + 1 < topics_.size()) return topics_[index + 1].address;
      return std::nullopt;
    case Neighbour::Previous:
      if (index > 0) return topics_[index - 1].address;
      return std::nullopt;
    case Neighbour::Parent: {
      int level = topics_[index].level;
      if (level <= 0) return std::string("toc.htm");
      for (int i = index - 1; i >= 0; --i)
        if (topics_[i].level < level) return topics_[i].address;
      return std::string("toc.htm");
    }
  }
  return std::nullopt;
}

// Compares the whole address before the '#', so a topic in a subfolder is not found by its bare
// file name.
std::optional<std::string> HelpContents::titleOf(std::string_view fileName) const {
  for (const HelpTocEntry& topic : topics_)
    if (equalNoCase(withoutAnchor(topic.address), fileName)) return topic.title;
  return std::nullopt;
}

// Skips lines up to the one with "<BODY", then blanks out markup and looks through the remaining
// text line by line. An empty search text finds nothing.
bool pageBodyContains(std::istream& in, std::string_view upperText) {
  if (upperText.empty()) return false;
  bool inBody = false;
  bool inTag = false;
  std::string line;
  while (readLine(in, line)) {
    toUpper(line);
    size_t from = 0;
    if (!inBody) {
      size_t body = line.find("<BODY");
      if (body == std::string::npos) continue;
      inBody = true;
      // Starts at the '<' of the body tag, so the tag and its attributes are blanked like other
      // markup.
      from = body;
    }
    std::string text = line.substr(from);
    // inTag outlives the line, so a tag spread over several lines stays hidden. Blanks replace
    // markup one for one, so a word with a tag inside it, such as "SC<B>AN", does not match
    // "SCAN".
    for (char& c : text) {
      if (inTag) {
        if (c == '>') inTag = false;
        c = ' ';
      } else if (c == '<') {
        inTag = true;
        c = ' ';
      }
    }
    if (text.find(upperText) != std::string::npos) return true;
  }
  return false;
}

// Names are gathered and sorted before any page is read, because a directory iterator gives no
// particular order. Subfolders are not entered, and a folder that cannot be listed gives no hits.
std::vector<HelpSearchHit> searchHelp(const std::string& helpFolder, std::string_view text,
                                      const HelpContents& contents) {
  std::vector<HelpSearchHit> hits;
  if (text.empty()) return hits;
  std::string upper(text);
  toUpper(upper);
  std::string folder = helpFolderPath(helpFolder);
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The length test keeps size() - 4 from wrapping, which would make substr throw.
    if (name.size() < 4 || !equalNoCase(std::string_view(name).substr(name.size() - 4), ".htm"))
      continue;
    if (!it->is_regular_file(ec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::optional<std::string> title = contents.titleOf(name);
    if (!title) continue;
    std::ifstream page(folder + name);
    if (page && pageBodyContains(page, upper)) hits.push_back({*title, folder + name});
  }
  return hits;
}

}  // namespace qn::assist
