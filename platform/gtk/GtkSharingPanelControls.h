#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/GtkPanelContent.h"
#include "platform/ui/SharingPanelControls.h"

namespace norvale {

// The note sharing panel's controls on GTK 3, in two sections 430 points
// wide, side by side where the sheet has the room and one above the other
// where it has not: the public link section (with the link itself while
// there is one), then the people section: the search field (reported on
// every "changed", with the input method's preedit telling composing
// apart), the list of people (a GtkListBox), the selected person's role
// pop-up and four check boxes, 共有を解除 and 保存, the status and a hint.
// Like GTK itself it reports programmatic changes to its listener; a row
// selection the listener refuses is put back. The search field is never
// made insensitive (that would take the keyboard focus from the typist):
// disabled, it only looks dimmed.
//
// Needs GTK; main thread only. It keeps a reference to its widget, which
// outlives any sheet it is shown in; its signal handlers go with it.
class GtkSharingPanelControls final : public SharingPanelControls, public GtkPanelContent {
 public:
  GtkSharingPanelControls();
  ~GtkSharingPanelControls() override;
  GtkSharingPanelControls(const GtkSharingPanelControls&) = delete;
  GtkSharingPanelControls& operator=(const GtkSharingPanelControls&) = delete;

  void setListener(Listener* listener) override { listener_ = listener; }
  void setText(SharingControl control, const std::string& text) override;
  std::string text(SharingControl control) const override;
  bool composing() const override { return !preedit_.empty(); }
  void setEnabled(SharingControl control, bool enabled) override;
  void setVisible(SharingControl control, bool visible) override;
  void setChecked(SharingControl control, bool on) override;
  bool checked(SharingControl control) const override;
  void setSelectedIndex(SharingControl control, int index) override;
  int selectedIndex(SharingControl control) const override;
  void setRows(std::vector<SharingPanelRow> rows) override;
  void selectRow(std::optional<std::size_t> row) override;
  std::optional<std::size_t> selectedRow() const override { return row_; }

  GtkWidget* widget() const override { return root_; }
  // The widget of `control`, for tests that press and type for real.
  GtkWidget* controlWidget(SharingControl control) const;
  // The list row widget at `row`, or null.
  GtkWidget* rowWidget(std::size_t row) const;

  // Signal entry points (GTK callbacks); not for callers.
  void changed(SharingControl control);
  void preeditChanged(const char* preedit);
  void rowSelected(GtkWidget* row);

 private:
  Listener* listener_ = nullptr;
  GtkWidget* root_ = nullptr;
  GtkWidget* list_ = nullptr;
  std::map<SharingControl, GtkWidget*> controls_;
  std::vector<GtkWidget*> rows_;
  std::vector<SharingPanelRow> rowData_;
  std::optional<std::size_t> row_;
  std::string preedit_;
  bool puttingBack_ = false;
};

}  // namespace norvale
