#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/SharingPanelControls.h"

namespace norvale {

// Sharing panel controls for tests. Setters report changes to the listener
// the way toolkit widgets do (a changed check box, pop-up, search text or
// list selection is reported even when the program made it), so a listener
// that forgets to ignore its own rendering is caught. The user's side:
// type(), compose(), toggle(), choose(), press(), clickRow(); a disabled or
// hidden control takes no input, as on screen.
class FakeSharingPanelControls final : public SharingPanelControls {
 public:
  struct Control {
    std::string text;
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    int index = -1;
  };

  void setListener(Listener* listener) override { listener_ = listener; }
  void setText(SharingControl control, const std::string& text) override {
    Control& c = controls_[control];
    const bool changed = c.text != text;
    c.text = text;
    if (changed && control == SharingControl::search) notify(control);
  }
  std::string text(SharingControl control) const override { return get(control).text; }
  bool composing() const override { return !preedit_.empty(); }
  void setEnabled(SharingControl control, bool enabled) override {
    controls_[control].enabled = enabled;
  }
  void setVisible(SharingControl control, bool visible) override {
    controls_[control].visible = visible;
  }
  void setChecked(SharingControl control, bool on) override {
    Control& c = controls_[control];
    const bool changed = c.checked != on;
    c.checked = on;
    if (changed) notify(control);
  }
  bool checked(SharingControl control) const override { return get(control).checked; }
  void setSelectedIndex(SharingControl control, int index) override {
    Control& c = controls_[control];
    const bool changed = c.index != index;
    c.index = index;
    if (changed) notify(control);
  }
  int selectedIndex(SharingControl control) const override { return get(control).index; }
  void setRows(std::vector<SharingPanelRow> rows) override {
    rows_ = std::move(rows);
    // Reloading a list drops its selection.
    if (row_) {
      row_.reset();
      if (listener_) listener_->rowSelectionChanged();
    }
  }
  void selectRow(std::optional<std::size_t> row) override {
    if (row && *row >= rows_.size()) row.reset();
    if (row == row_) return;
    if (listener_ && !listener_->rowSelectionMayChange()) return;
    row_ = row;
    if (listener_) listener_->rowSelectionChanged();
  }
  std::optional<std::size_t> selectedRow() const override { return row_; }

  // --- The user -------------------------------------------------------------
  bool usable(SharingControl control) const {
    const Control& c = get(control);
    return c.enabled && c.visible;
  }
  // Committed typing: replaces the field's text.
  void type(const std::string& text) {
    if (!usable(SharingControl::search)) return;
    preedit_.clear();
    setText(SharingControl::search, text);
  }
  // An input method's uncommitted text shown in the field.
  void compose(const std::string& committedSoFar, const std::string& preedit) {
    if (!usable(SharingControl::search)) return;
    preedit_ = preedit;
    Control& c = controls_[SharingControl::search];
    c.text = committedSoFar + preedit;
    notify(SharingControl::search);
  }
  void toggle(SharingControl control) {
    if (usable(control)) setChecked(control, !get(control).checked);
  }
  void choose(SharingControl control, int index) {
    if (usable(control)) setSelectedIndex(control, index);
  }
  void press(SharingControl control) {
    if (usable(control)) notify(control);
  }
  void clickRow(std::size_t row) { selectRow(row); }

  const Control& get(SharingControl control) const {
    static const Control none;
    auto found = controls_.find(control);
    return found == controls_.end() ? none : found->second;
  }
  const std::vector<SharingPanelRow>& rows() const { return rows_; }

 private:
  void notify(SharingControl control) {
    if (listener_) listener_->controlChanged(control);
  }

  Listener* listener_ = nullptr;
  std::map<SharingControl, Control> controls_;
  std::vector<SharingPanelRow> rows_;
  std::optional<std::size_t> row_;
  std::string preedit_;
};

}  // namespace norvale
