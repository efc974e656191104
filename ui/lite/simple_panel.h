// CSimplePanel: the lower part of QnLite's main window (template 346). It holds three views in
// the place of its frame control (0 the results list, 1 the custom areas tree, 2 the statistics),
// shows one of them, passes the private window messages on to them, and paints the background.
#pragma once
#include <memory>

#include "outside/shared/ui/quarn_dlg.h"
#include "ui/lite/app_pictures.h"
#include "ui/lite/custom_areas.h"
#include "ui/lite/result_list.h"
#include "ui/lite/stats_view.h"

inline constexpr u32 kPanelTemplate = 346, kPanelFrame = 1245;
// A template dialog that is not resizable has a fixed size; QnLite's windows size themselves.
void LetResize(QWidget* widget);

inline constexpr int kPanelResults = 0, kPanelCustom = 1, kPanelStatistics = 2;

class CSimplePanel : public CQuarnDlg {
 public:
  CSimplePanel(CSimpleFoundList& store, CSimpleTaskControl* control, ResultListHost& listHost,
               const ResultTextSource& texts, CustomAreasHost& customHost,
               const LitePictures* pictures, QWidget* parent);
  ~CSimplePanel() override;

  bool OnInitDialog() override;
  // Its place in the window at set-up: the views fill it at once, though all is still hidden,
  // and the results list's column widths are for this size.
  void PlaceAtSetUp(const QRect& place);
  // Shows view n (the custom areas tree fills itself) and gives it the focus.
  void ShowChild(int n);
  int Current() const { return current_; }
  // The views' texts again.
  void LanguageChanged();
  std::string SelectedFolder() const;
  void EmptyCustomTree();

  CSimpleResultList* Results() const { return results_; }
  CCustomAreasDlg* Custom() const { return custom_; }
  CScanStatsDlg* Statistics() const { return stats_; }

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* child(int n) const;
  void placeViews();

  CSimpleFoundList& store_;
  CSimpleTaskControl* control_;
  ResultListHost& listHost_;
  const ResultTextSource& texts_;
  CustomAreasHost& customHost_;
  const LitePictures* pictures_;
  CSimpleResultList* results_ = nullptr;
  CCustomAreasDlg* custom_ = nullptr;
  CScanStatsDlg* stats_ = nullptr;
  QRect frame_;
  QMargins margins_;
  int current_ = kPanelStatistics;
};
