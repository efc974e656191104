// A stand-in scan job that opens nothing: it walks a list of names and reports each as a clean
// object (MSG_OBJECT_RESULT, status 0, with the run's tag), one name per pace, honouring pause and
// stop, and ends with a final MSG_TASK_STATISTICS. A fed task's job reports every fed object with
// the feed's tag and session until it is stopped. A resident task's run marks itself accepted.
// The names are the task's TAB-separated "InclAreas" unless the options give a list.
#pragma once
#include <vector>

#include "engine/tasks/scan_job.h"

namespace qn::tasks {

struct FakeScanJobOptions {
  std::vector<std::string> names;  // empty: the task's "InclAreas"
  u32 paceMs = 20;                 // time spent on one name
  u32 startResult = 0;             // what Start() answers
};

ScanJobFactory fakeScanJobFactory(FakeScanJobOptions options = {});

}  // namespace qn::tasks
