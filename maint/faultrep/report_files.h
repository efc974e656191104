// The files of a problem report: cleaned copies of the suite's data and log files, the
// information log "qninfo.log" and the host report "<computer>.txt", all made in a private folder
// of the running account (mode 0700, files 0600, never through a symbolic link), never in the
// shared log folder. The folder stays after the program ends, so a report that could not be
// mailed can still be sent by hand. Single-threaded use.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace qn::faultrep {

inline constexpr char kInfoLogName[] = "qninfo.log";
inline constexpr char kZipName[] = "QnInfo.zip";
inline constexpr u32 kMaxAttachments = 10;

struct ReportSources {
  std::string ro, rw, log;  // product folders, each ending in '/'
  std::string tempRoot;     // where the private folder is made
  std::string hostName;     // as safeHostName gives it
  std::string unitName = "quarn32.service";
};

// The product folders, $TMPDIR (else /tmp), the host name and the server's unit.
ReportSources defaultSources();

// A host name fit for a file name: only [A-Za-z0-9._-] kept (others become '_'); "computer"
// when nothing usable is left.
std::string safeHostName(std::string_view raw);

struct ReportSet {
  std::string folder;                // the private folder, ending in '/'
  std::vector<std::string> files;    // full names in the private folder, in table order
  std::vector<std::string> changes;  // what was left out or cleaned, one text each
};

// Makes the private folder and fills it: 0, or the error of making the folder (nothing else
// stops the collection; a file that cannot be read is left out and noted in `changes`).
u32 CollectReportFiles(const ReportSources& sources, ReportSet& out);

// The list the dialog shows: every file's full name followed by "; ".
std::string reportFileList(const ReportSet& set);

// Packs the set's files into "QnInfo.zip" in its folder (deflate level 5; an empty archive when
// there are none): 0 and the archive's full name, or 5.
u32 ZipReportFiles(const ReportSet& set, std::string& zipPath);

// The information log's text (CR LF lines): folders, machine registry values when the key
// exists, the system, then one "Changed=" line per entry of `changes`.
std::string infoLogText(const ReportSources& sources, const std::vector<std::string>& changes);

}  // namespace qn::faultrep
