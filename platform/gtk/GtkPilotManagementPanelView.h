#pragma once

#include <memory>

#include "platform/ui/PilotManagementPanelView.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace norvale {

// The operator panel in GTK: a 560 × 310 window titled "試用者の管理" with a
// title bar and a close button, not resizable, holding one column (20
// points in from every side, 12 apart) of the account pop-up (510 wide),
// the detail line, the row of four command buttons, the row of the two list
// buttons and the feedback line. Closing it hides it (it can be shown
// again) after onWillClose. alert() is a modal dialog on the panel, run in
// a nested main loop; closing the dialog answers the second button.
//
// Owns its window. Needs GTK; main thread only; handlers run from the main
// loop and may destroy the panel, except while alert() is running.
class GtkPilotManagementPanelView final : public PilotManagementPanelView {
 public:
  GtkPilotManagementPanelView();
  ~GtkPilotManagementPanelView() override;
  GtkPilotManagementPanelView(const GtkPilotManagementPanelView&) = delete;
  GtkPilotManagementPanelView& operator=(const GtkPilotManagementPanelView&) = delete;

  void show() override;
  void close() override;
  bool visible() const override;
  void setAccounts(std::vector<std::string> titles, std::optional<std::size_t> selected) override;
  std::optional<std::size_t> selectedIndex() const override;
  void apply(const PilotManagementContent& content) override;
  AlertChoice alert(const AlertRequest& request) override;

  GtkWindow* window() const;
  // The dialog of the alert being answered now, or null.
  GtkWindow* alertForTesting() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
