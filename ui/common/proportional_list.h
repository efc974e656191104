// ProportionalListCtrl: makes a report list's columns keep their shares of its width when the list
// or a column is resized, while settings word +24 bit 4 is on (otherwise the header behaves as
// usual). Attached to an existing list, as a template's list view; it lives as the list's child.
// UI thread only.
#pragma once
#include <QObject>

#include "platform/win/types.h"
#include "ui/common/proportional_columns.h"

class QTreeWidget;

class ProportionalListCtrl : public QObject {
 public:
  explicit ProportionalListCtrl(QTreeWidget* list);

  // After the columns exist: names the header by id (its "controlId" property) and takes the
  // shares from the current widths.
  void Setup(int columns, u32 headerId);
  // Whether the interface setting for proportional columns is on.
  static bool enabled();
  const qnui::ProportionalColumns& columns() const { return columns_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void readHeader();
  void writeHeader();
  void redistribute(int from);
  int dividerAt(int x) const;

  QTreeWidget* list_;
  int count_ = 0;
  u32 headerId_ = 0;
  qnui::ProportionalColumns columns_;
  bool changing_ = false;  // the control itself sets widths
};
