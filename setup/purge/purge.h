// QnPurge: removes the suite from this machine when the normal uninstaller cannot.
#pragma once
#include <cstdio>
#include <string>

#include "setup/common/removal.h"

namespace qn::purge {

struct PurgeOptions {
  bool files = false;
  bool registry = true;
  bool yes = false;
  bool help = false;
};

PurgeOptions PurgeParseArgs(int argc, const char* const* argv);
// Text id 10100..10109 in the user's language (Czech for cs and sk locales).
std::string PurgeText(u32 id);
// The removal itself; the outcome lists what remains.
void PurgeFiles(removal::Outcome& outcome);
void PurgeRegistry(removal::Outcome& outcome);

// What a run asks and tells the user: the terminal and the dialog each have one.
class PurgeUi {
 public:
  virtual ~PurgeUi() = default;
  virtual void refuse(const std::string& text) = 0;       // the rights are missing
  virtual bool confirm(const std::string& question) = 0;  // true: go on
  // The end: what was kept, what remains (empty when everything went) and, when something
  // remains, whether the registry entries were kept so that the run can be repeated.
  virtual void finish(const removal::Outcome& outcome, bool registryKept) = 0;
};

// The removal after the choice: 0 done (or cancelled), 1 without the rights, 2 when something
// remains.
int PurgeRun(const PurgeOptions& o, PurgeUi& ui);

// The terminal run: 0 done (or cancelled), 1 without the rights, 2 when something remains.
int PurgeMain(int argc, const char* const* argv, std::FILE* in, std::FILE* out);

}  // namespace qn::purge
