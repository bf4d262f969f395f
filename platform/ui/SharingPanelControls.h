#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/SheetPanel.h"

namespace norvale {

// The controls of the note sharing panel, top to bottom: the public link
// section (audience pop-up, the link while there is one, its notice and
// status, five buttons), then the
// people section (search field, heading, list, "さらに表示", the selected
// person's name, role pop-up, four capability check boxes, 共有を解除 and
// 保存, a status line).
enum class SharingControl {
  publicAudience,
  publicCurrent,
  publicLink,
  publicNotice,
  publicStatus,
  publicApply,
  publicCopy,
  publicRemove,
  publicReload,
  publicRetry,
  search,
  heading,
  more,
  selectedName,
  role,
  transcriptRead,
  transcriptEdit,
  audioPlay,
  audioExport,
  revoke,
  save,
  status,
};

// One row of the people list.
struct SharingPanelRow {
  std::string name;
  std::string detail;
};

// The toolkit side of the sharing panel: widgets that show what they are
// told and report what the user does. Like the toolkit's own widgets, it
// reports programmatic changes too (a check box set, a pop-up item chosen,
// the list's selection moved or cleared): its listener tells them apart.
//
// Main thread only. The listener must outlive it or be cleared first; it is
// called synchronously from the event (or the setter) that raised it.
class SharingPanelControls : public PanelContent {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // A button was pressed, a check box toggled, a pop-up item chosen, or
    // the search field's text changed.
    virtual void controlChanged(SharingControl control) = 0;
    // Whether the list's selection may move now.
    virtual bool rowSelectionMayChange() = 0;
    virtual void rowSelectionChanged() = 0;
  };

  virtual void setListener(Listener* listener) = 0;

  // A label's text, a button's title, the search field's text.
  virtual void setText(SharingControl control, const std::string& text) = 0;
  virtual std::string text(SharingControl control) const = 0;
  // The search field holds uncommitted input-method text.
  virtual bool composing() const = 0;
  virtual void setEnabled(SharingControl control, bool enabled) = 0;
  virtual void setVisible(SharingControl control, bool visible) = 0;
  // Check boxes.
  virtual void setChecked(SharingControl control, bool on) = 0;
  virtual bool checked(SharingControl control) const = 0;
  // Pop-ups: the chosen item, -1 for none.
  virtual void setSelectedIndex(SharingControl control, int index) = 0;
  virtual int selectedIndex(SharingControl control) const = 0;
  // The list.
  virtual void setRows(std::vector<SharingPanelRow> rows) = 0;
  virtual void selectRow(std::optional<std::size_t> row) = 0;
  virtual std::optional<std::size_t> selectedRow() const = 0;
};

}  // namespace norvale
