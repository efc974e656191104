// CVirusListMap: QnScan32's reader of the shared virus list "q32VirLs.mem" that the scanning
// server publishes: the definitions version and date, and the list of known viruses sorted by
// name for the browser. The list is read through VirusListView, which never reads past the
// mapping whatever its header claims. Read-only after Map; any thread.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/win/named_object.h"
#include "protocol/virus_list.h"

class CVirusListMap {
 public:
  // Maps the server's list read-only. 0, or the Win32 error (2 when no server publishes one).
  u32 Map();
  // A list from bytes (tests and readers of a copy).
  void Adopt(std::vector<u8> bytes);
  void Unmap();
  bool mapped() const { return view_.count() > 0 || size_ > 0; }

  const VirusListView& view() const { return view_; }
  u32 count() const { return view_.count(); }
  // Text 41102 with the major version's two bytes, the minor version's low byte and the day,
  // month and year of the date text.
  std::string VersionLine(const std::string& format) const;
  // Text 41107 with the day, month and year.
  std::string FormatQdfAge(const std::string& format) const;

  // Every record sorted by name without regard to case; a record whose name equals the one kept
  // before it (case-sensitively) is dropped.
  std::vector<VirusListRecord> SortedRecords() const;
  // "CEBRW name": the five kind letters ('.' for a kind the virus lacks) and the name.
  static std::string EntryText(const VirusListRecord& r);
  // The entries whose upper-cased names match the filter (upper-cased; "*" takes all).
  static std::vector<std::string> Filter(const std::vector<VirusListRecord>& records,
                                         const std::string& filter);

 private:
  std::unique_ptr<plat::SharedMapping> mapping_;
  std::vector<u8> copy_;
  size_t size_ = 0;
  VirusListView view_;
};
