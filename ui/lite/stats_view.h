// CScanStatsDlg: the panel's statistics view (template 4009): seven counters of the current or
// last scan in a two-column list without selection, and the button that shows the results list.
// UI thread only.
#pragma once
#include <array>
#include <functional>

#include "outside/shared/ui/quarn_dlg.h"
#include "ui/lite/app_pictures.h"
#include "ui/lite/simple_task.h"

class QTreeWidget;

inline constexpr u32 kStatsTemplate = 4009, kStatsList = 1140, kStatsResults = 1315;

class CScanStatsDlg : public CQuarnDlg {
 public:
  // control may be null (all values 0); pictures: the backgrounds, may be null.
  CScanStatsDlg(const CSimpleTaskControl* control, const LitePictures* pictures, QWidget* parent);

  bool OnInitDialog() override;
  // Writes the seven values again.
  void Refresh();
  // Labels, values and the button text again (after a language change).
  void SetTexts();
  // Where the view sits in the panel (for the background).
  void SetOffset(QPoint offset) { offset_ = offset; }
  // Button 1315: what shows the results list.
  void SetShowResults(std::function<void()> show) { showResults_ = std::move(show); }

  QTreeWidget* List() const { return list_; }
  std::array<u32, 7> Values() const;

 protected:
  bool onCommand(u32 id) override;
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  const CSimpleTaskControl* control_;
  const LitePictures* pictures_;
  QTreeWidget* list_ = nullptr;
  QPoint offset_;
  std::function<void()> showResults_;
};
