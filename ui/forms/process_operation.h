// dlgProcessOperation: a results list printed, copied to the clipboard as text, or saved as a
// text or report file. The pieces below the export need no dialog and serve the tests.
#pragma once
#include <QDateTime>
#include <QString>
#include <string>

#include "platform/win/types.h"
#include "ui/forms/results_job.h"

class QPagedPaintDevice;
class QTreeWidget;

inline constexpr u32 PO_PRINT = 0, PO_CLIPBOARD = 1, PO_SAVE = 2;
inline constexpr u32 PO_PAGE_HEADER = 0x1, PO_SELECTED_ONLY = 0x2, PO_TEXT_FILES_ONLY = 0x4;

struct ProcessOperationRequest {
  u32 operation;
  u32 options;
  QTreeWidget* list;            // its rows are output; the owner of the dialogs
  const FoundItemArray* items;  // for a report file
  const char* taskName;         // in the page header; may be null
  int columns;                  // how many of the list's columns are output
  int fileNameColumn;           // shortened to its printed width as a path; -1 none
};

// 0, ERROR_QN_CANCELLED when the print or save dialog was cancelled, 8 without memory, or the
// error (shown once here with the operation's message).
QN_API u32 dlgProcessOperation(const ProcessOperationRequest* request);

namespace forms {

// The rows (all, or the selected ones) as lines of TAB-separated column texts ended by CR LF.
std::string listText(const QTreeWidget& list, int columns, bool selectedOnly);
// The text form on the clipboard. 0.
u32 copyList(const ProcessOperationRequest& request);
// Saves under path: the report form for the extension rpt (any case), else the text form; the old
// file is replaced only by a complete new one. 0 or the error.
u32 saveList(const ProcessOperationRequest& request, const std::string& path, time_t start);

struct PrintSetup {
  bool selectionOnly = false;
  QString user;
  QDateTime start;
  int copies = 1;
};
// Prints the list on the device (a printer, or a PDF writer in tests). 0 or the error.
u32 printList(const ProcessOperationRequest& request, QPagedPaintDevice& device,
              const PrintSetup& setup);

}  // namespace forms
