// The progress window of dlgProcessResults (template 278): hidden until the job has taken a
// second, an animation of the kind, Cancel that stops the worker after its current item. The
// worker reaches the window only by posted calls (questions wait for their answer); the window
// never waits for the worker.
#pragma once
#include <memory>

#include "ui/forms/results_job.h"

namespace forms {

struct ResultsTiming {
  int showAfterMs = 1000;
  int frameMs = 300;
};

// Runs the job behind the window over owner until its worker ends; the outcome tells the result
// and the notice to show (the caller shows it).
ResultsOutcome processResults(const FoundItemArray& items, u32 kind, u32 action, QWidget* owner,
                              FolderCollector collector, ItemMaker maker, std::uintptr_t userValue,
                              std::shared_ptr<ResultsOps> ops, const ResultsTiming& timing = {});

// The window of the running job, for tests (null when none runs).
QWidget* runningResultsWindow();

}  // namespace forms
