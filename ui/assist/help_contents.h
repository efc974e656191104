// The structure of the help: the topics of "toc.htm" in file order, the help ids of "Quarn32.ref",
// a page's neighbours and titles, and the full-text search over the help pages. Headless; the
// help window and the topics dialog ask it.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::assist {

struct HelpTocEntry {
  int level = 0;        // 0 for the outermost list
  std::string address;  // relative to the help folder, may carry "#anchor"
  std::string title;
};

// Longest address or title kept, as the stored topic records hold them.
constexpr size_t kHelpTextMax = 259;

// Topics of a contents file in file order. Never throws on bad input: what cannot be read is
// passed over.
std::vector<HelpTocEntry> readToc(std::istream& in);

// Help id (low 16 bits) -> the address of the first topic whose anchor matches, ignoring case.
std::map<uint16_t, std::string> readHelpIds(std::istream& in,
                                            const std::vector<HelpTocEntry>& topics);

enum class Neighbour { Next, Previous, Parent };

// A local path from a help address: "file:" URLs become their path (so "file:///usr/x" keeps
// its leading slash), anything else is returned as it is.
std::string localPathOf(std::string_view address);

class HelpContents {
 public:
  // Reads helpFolder/toc.htm and programFolder/Quarn32.ref; missing files leave the lists empty.
  void load(const std::string& helpFolder, const std::string& programFolder);
  void setTopics(std::vector<HelpTocEntry> topics, std::map<uint16_t, std::string> ids);
  void clear();

  const std::vector<HelpTocEntry>& topics() const { return topics_; }
  std::optional<std::string> pageOfId(uint16_t helpId) const;
  // Index of the first topic whose page (without "#") ends the given page's path at a whole path
  // component, exact case; -1 when the page is not a topic.
  int topicOf(std::string_view page) const;
  std::optional<std::string> neighbour(std::string_view page, Neighbour which) const;
  // Title of the first topic whose page (without "#") names the same file, ignoring case.
  std::optional<std::string> titleOf(std::string_view fileName) const;

 private:
  std::vector<HelpTocEntry> topics_;
  std::map<uint16_t, std::string> ids_;
};

// Whether the body of a help page holds the text (already in capitals) outside markup; text
// split over two lines is not found.
bool pageBodyContains(std::istream& in, std::string_view upperText);

struct HelpSearchHit {
  std::string title;
  std::string address;  // help folder + file name
};

// Every "*.htm" of the help folder whose body holds the text and whose name has a topic title,
// in name order. The text is turned into capitals here.
std::vector<HelpSearchHit> searchHelp(const std::string& helpFolder, std::string_view text,
                                      const HelpContents& contents);

// The help folder as a local path ending in '/'.
std::string helpFolderPath(std::string_view folder);

}  // namespace qn::assist
