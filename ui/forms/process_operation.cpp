/*
 * Puts the rows of a results list on the clipboard, into a file or on paper. dlgProcessOperation
 * checks the request, makes the library's resource chain current for the string lookups, and lets
 * copyOrSaveOrPrint choose the operation and run its dialog. Clipboard and plain text file share
 * listText, while a report file is built from the request's found items instead of the rows.
 * printList does its own page layout. Errors travel up as codes and are shown in one place, at the
 * export.
 */
#include "ui/forms/process_operation.h"

#include <errno.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "client/sync/qnsynclink.h"
#include "core/system_info.h"
#include "outside/shared/qnshared.h"
#include "platform/ui/resource_chain.h"
#include "platform/win/atomic_file.h"
#include "platform/win/win_error.h"
#include "protocol/result_codes.h"
#include "ui/forms/qnforms.h"

namespace forms {

namespace {

constexpr u32 kJobName = 31, kPage = 30084, kTask = 30085, kDate = 30086;
constexpr u32 kSaveAs = 8565, kReportFilter = 30083, kTextFilter = 30112;
constexpr u32 kCantPrint = 22265;

std::string operationStr(u32 id) { return plat::ui::currentChain().string(id); }

// The columns that exist of those asked for.
int outputColumns(const QTreeWidget& list, int columns) {
  // On a list of 5 columns a request for 9 gives 5, and a negative one gives 0.
  return std::clamp(columns, 0, list.columnCount());
}

std::vector<QTreeWidgetItem*> rows(const QTreeWidget& list, bool selectedOnly) {
  std::vector<QTreeWidgetItem*> out;
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list.topLevelItem(i);
    if (!selectedOnly || item->isSelected()) out.push_back(item);
  }
  return out;
}

bool hasExtensionRpt(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.rfind('.');
  // The search is confined to the file name and takes its last dot, so "a.RPT" matches, while
  // "a.rpt.txt" and a directory "x.rpt" do not.
  return dot != std::string::npos && ::strcasecmp(name.c_str() + dot, ".rpt") == 0;
}

// The report form into a new file beside path that then replaces it.
u32 saveReport(const ProcessOperationRequest& r, const std::string& path, time_t start) {
  const std::filesystem::path target(path);
  // The temporary file lies in the target's own directory because rename cannot cross file
  // systems. "/tmp/list.rpt" gives "/tmp/.list.rpt.XXXXXX", and mkstemp overwrites the X's in
  // place with a unique ending.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return plat::win32FromErrno(errno);
  ::close(fd);
  // mkstemp served to reserve the name; its descriptor is closed, and the report functions open
  // the file by name.
  ReportFile file = sclCreateReportFile(temp.c_str(), operationStr(kSaveAs).c_str(), 2, start);
  if (file == kNoReportFile) {
    const u32 e = plat::getLastError();
    ::unlink(temp.c_str());
    // A missing error code must not read as success, so 0 becomes kErrWriteFault.
    return e ? e : plat::kErrWriteFault;
  }
  if (r.items && r.items->items) {
    for (u32 i = 0; i < r.items->count; ++i) {
      // Null entries in the array are skipped.
      if (const FoundItem* item = r.items->items[i]) {
        sclProcessReport(file, item, nullptr);
        sclProcessOper(file, item);
      }
    }
  }
  const bool closed = sclFreeReportFile(&file, start) == 1;
  // When closing the report failed, rename is not tried and the old target stays as it was.
  if (!closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    // errno is read before unlink can change it, and it means something just when rename was the
    // step that failed.
    const u32 e = closed ? plat::win32FromErrno(errno) : plat::kErrWriteFault;
    ::unlink(temp.c_str());
    return e;
  }
  return 0;
}

// "Report file (*.rpt)|*.rpt|ASCII text (*.txt)|*.txt|" as Qt's filter list.
QString qtFilter(const std::string& filter) {
  QStringList names;
  const QStringList parts = QString::fromStdString(filter).split('|');
  // The parts alternate between name and pattern, and the closing '|' leaves an empty last part
  // that the bound i + 1 skips. The example yields "Report file (*.rpt);;ASCII text (*.txt)"; the
  // separate patterns can go because Qt reads them from the parentheses.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (!parts[i].isEmpty()) names << parts[i];
  }
  return names.join(";;");
}

}  // namespace

namespace {

// A cell's whole text: a list that shortens what it shows (fitted names) gives the whole text in
// the accessible role.
QString cellText(const QTreeWidgetItem& item, int column) {
  const QVariant whole = item.data(column, Qt::AccessibleTextRole);
  return whole.isValid() ? whole.toString() : item.text(column);
}

}  // namespace

std::string listText(const QTreeWidget& list, int columns, bool selectedOnly) {
  const int n = outputColumns(list, columns);
  std::string out;
  for (QTreeWidgetItem* item : rows(list, selectedOnly)) {
    for (int c = 0; c < n; ++c) {
      // The tab goes between cells, not after the last: cells "a" and "b" give "a", TAB, "b", CR
      // LF.
      if (c) out += '\t';
      out += cellText(*item, c).toStdString();
    }
    out += "\r\n";
  }
  return out;
}

u32 copyList(const ProcessOperationRequest& r) {
  const std::string text = listText(*r.list, r.columns, r.options & PO_SELECTED_ONLY);
  QApplication::clipboard()->setText(QString::fromStdString(text));
  return 0;
}

u32 saveList(const ProcessOperationRequest& r, const std::string& path, time_t start) {
  if (hasExtensionRpt(path)) return saveReport(r, path, start);
  return plat::replaceFileAtomic(path, listText(*r.list, r.columns, r.options & PO_SELECTED_ONLY));
}

u32 printList(const ProcessOperationRequest& r, QPagedPaintDevice& device,
              const PrintSetup& setup) {
  const QTreeWidget& list = *r.list;
  const int n = outputColumns(list, r.columns);
  // Another paged device gives null here and prints without a job name.
  if (auto* printer = dynamic_cast<QPrinter*>(&device)) {
    printer->setDocName(QString::fromStdString(operationStr(kJobName)));
  }
  QPainter p;
  if (!p.begin(&device)) return plat::kErrWriteFault;
  p.setPen(Qt::black);
  const int W = device.width(), H = device.height();
  const int dpiY = device.logicalDpiY();
  QFont base = list.font();
  base.setWeight(QFont::Normal);
  const int screenHeight = QFontInfo(base).pixelSize();
  QFont userFont = base, headerFont = base;
  // Scales the screen font to the device. Adding half the divisor rounds to the nearest pixel:
  // height 12 at 600 dpi gives 7220 / 40 = 180 for the user name and 7236 / 72 = 100 for the rest.
  // The minimum of 1 is there because Qt wants a pixel size above 0.
  userFont.setPixelSize(std::max(1, (screenHeight * dpiY + 20) / 40));
  headerFont.setPixelSize(std::max(1, (screenHeight * dpiY + 36) / 72));
  p.setFont(headerFont);
  // The line height, the unit of the vertical steps below. It is at least 1 so that y moves on
  // with each row; y == 0 is the sign for a new page.
  const int L = std::max(1, p.fontMetrics().boundingRect(QStringLiteral("XmW")).height());

  // Column positions in proportion to the list's widths (equal shares when they are all 0).
  std::vector<int> x(n + 1, 0);
  long long sum = 0;
  for (int c = 0; c < n; ++c) sum += std::max(0, list.columnWidth(c));
  for (int c = 0; c < n; ++c) {
    const long long w = sum > 0 ? std::max(0, list.columnWidth(c)) : 1;
    // x holds n + 1 edges, column c reaching from x[c] to x[c + 1]. List widths 100 and 300 on a
    // page 4000 wide give edges 0, 1000 and 4000. The product is taken in long long so that it
    // cannot overflow, and rounding down keeps the last edge within W.
    x[c + 1] = x[c] + static_cast<int>(w * W / (sum > 0 ? sum : n));
  }
  const std::vector<QTreeWidgetItem*> printed = rows(list, setup.selectionOnly);
  const QString when = QLocale().toString(setup.start.time(), QLocale::LongFormat) + ", " +
                       QLocale().toString(setup.start.date(), QLocale::LongFormat);
  auto bar = [&](int& y, int height) {
    p.fillRect(0, y, W, height, Qt::black);
    y += height;
  };
  // text is called with the column and its rectangle, so that a file name can be fitted to the
  // cell's width.
  auto cells = [&](int y, auto text) {
    for (int c = 0; c < n; ++c) {
      const QRect cell(x[c], y, x[c + 1] - x[c], L);
      p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text(c, cell));
    }
  };
  // Taken while the header font is set, the font the rows are drawn in. measure keeps a pointer to
  // it, so it has to live as long as the loop below.
  const QFontMetrics fm = p.fontMetrics();
  SclTextMeasure measure{[](void* ctx, const char* t, size_t len) {
                           return static_cast<const QFontMetrics*>(ctx)->horizontalAdvance(
                               QString::fromUtf8(t, static_cast<qsizetype>(len)));
                         },
                         const_cast<QFontMetrics*>(&fm)};

  // The painter starts on an open page, so newPage is skipped once for the whole job and not once
  // per copy. The page number does restart with each copy.
  bool firstPage = true;
  for (int copy = 0; copy < std::max(1, setup.copies); ++copy) {
    u32 page = 0;
    int y = 0;
    for (size_t i = 0; i < printed.size(); ++i) {
      // y == 0 means that the next row needs a new page, both at the start of a copy and after a
      // full page.
      if (y == 0) {
        ++page;
        if (!firstPage && !device.newPage()) return plat::kErrWriteFault;
        firstPage = false;
        if (r.options & PO_PAGE_HEADER) {
          p.setFont(userFont);
          const int userHeight = p.fontMetrics().height();
          p.drawText(QRect(0, 0, W, userHeight), Qt::AlignLeft | Qt::AlignBottom, setup.user);
          p.setFont(headerFont);
          std::string pageText = operationStr(kPage);
          const size_t at = pageText.find("%u");
          // Puts the number in place of the two characters "%u"; a text without them is printed as
          // it is.
          if (at != std::string::npos) pageText.replace(at, 2, std::to_string(page));
          p.drawText(QRect(0, 0, W, userHeight), Qt::AlignRight | Qt::AlignBottom,
                     QString::fromStdString(pageText));
          y = userHeight;
          bar(y, std::max(1, L / 4));
          y += L;
          if (r.taskName) {
            p.drawText(QRect(0, y, W / 4, L), Qt::AlignLeft,
                       QString::fromStdString(operationStr(kTask)));
            p.drawText(QRect(W / 4, y, W - W / 4, L), Qt::AlignLeft, QString::fromUtf8(r.taskName));
            y += L;
          }
          p.drawText(QRect(0, y, W, L), Qt::AlignLeft,
                     QString::fromStdString(operationStr(kDate)) + " " + when);
          y += 2 * L;
        }
        // The column titles, between two thin bars, head each page, with or without the page
        // header.
        bar(y, std::max(1, L / 8));
        cells(y, [&](int c, const QRect&) { return list.headerItem()->text(c); });
        y += L;
        bar(y, std::max(1, L / 8));
      }
      cells(y, [&](int c, const QRect& cell) {
        QString t = cellText(*printed[i], c);
        if (c == r.fileNameColumn) {
          std::string path = t.toStdString();
          // The fitting function works inside the buffer, which gets room for the terminator and
          // at least 260 bytes: a path of 10 bytes gets 260, one of 300 gets 301. The result is
          // then read up to its first zero.
          path.resize(std::max<size_t>(path.size() + 1, 260));
          sclDoFitFileName(&measure, path.data(), cell.width());
          t = QString::fromUtf8(path.c_str());
        }
        return t;
      });
      y += L;
      // A page ends when fewer than two lines are left: with H 1000 and L 40, y 920 takes another
      // row and y 930 does not. After the last row this has no effect, since a page is started
      // just when a row follows, so no blank page comes out.
      if (H - y < 2 * L) y = 0;
    }
  }
  return p.end() ? 0 : plat::kErrWriteFault;
}

u32 copyOrSaveOrPrint(const ProcessOperationRequest& r) {
  // Taken before a dialog opens, so a report carries the time of the call and not that of the
  // user's answer.
  const time_t start = ::time(nullptr);
  switch (r.operation) {
    case PO_CLIPBOARD:
      return copyList(r);
    case PO_SAVE: {
      const std::string filter =
          operationStr(r.options & PO_TEXT_FILES_ONLY ? kTextFilter : kReportFilter);
      QFileDialog dialog(r.list, QString(), QString(), qtFilter(filter));
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setDefaultSuffix(QStringLiteral("RPT"));
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return ERROR_QN_CANCELLED;
      }
      return saveList(r, dialog.selectedFiles().front().toStdString(), start);
    }
    case PO_PRINT: {
      QPrinter printer;
      QPrintDialog dialog(&printer, r.list);
      const bool anySelected = !rows(*r.list, true).empty();
      QAbstractPrintDialog::PrintDialogOptions o;
      // Printing the selection is offered when there is one, and preset when the request asks for
      // it as well.
      if (anySelected) o |= QAbstractPrintDialog::PrintSelection;
      dialog.setOptions(o);
      if (anySelected && (r.options & PO_SELECTED_ONLY)) {
        dialog.setPrintRange(QAbstractPrintDialog::Selection);
      }
      if (dialog.exec() != QDialog::Accepted) return ERROR_QN_CANCELLED;
      PrintSetup setup;
      // The choice made in the dialog decides here, not PO_SELECTED_ONLY.
      setup.selectionOnly = printer.printRange() == QPrinter::Selection;
      setup.user = QString::fromUtf8(aGetNetUser());
      setup.start = QDateTime::currentDateTime();
      return printList(r, printer, setup);
    }
    default:
      return plat::kErrInvalidParameter;
  }
}

}  // namespace forms

QN_API u32 dlgProcessOperation(const ProcessOperationRequest* request) {
  // Returned without a message, because the list would be the message's owner.
  if (!request || !request->list) return plat::kErrInvalidParameter;
  u32 result;
  try {
    forms::LibraryScope scope;
    result = forms::copyOrSaveOrPrint(*request);
  } catch (const std::bad_alloc&) {
    result = 8;
  } catch (...) {
    // No exception may leave the plain C export, so an unknown one becomes an error code.
    result = 0xFFFFFFFFu;
  }
  // A cancelled dialog is no error to show. The message id is kCantPrint plus the operation, 22265
  // to 22267, so an operation beyond PO_SAVE has no message and just returns its code.
  if (result != 0 && result != ERROR_QN_CANCELLED && request->operation <= PO_SAVE) {
    // The first scope ended with the try block, and the message needs the resource chain again.
    forms::LibraryScope scope;
    ErrorMessage(MB_QN_ERROR, result, forms::kCantPrint + request->operation, request->list,
                 nullptr, -1);
  }
  return result;
}
