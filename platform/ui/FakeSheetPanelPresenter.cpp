/*
 * Stands in for a window's sheet panels by keeping a record of each one. begin() makes a record
 * that panels_ and the returned handle share, so a test can still read it after the handle is
 * gone. Ending or destroying the handle marks the record not shown and releases its registry
 * token. click() acts on the newest record still shown.
 */
#include "platform/ui/FakeSheetPanelPresenter.h"

#include "platform/ui/FakeTextField.h"
#include "platform/ui/MainWindow.h"

namespace norvale {

namespace {

class FakeSheetPanel final : public SheetPanel {
 public:
  explicit FakeSheetPanel(std::shared_ptr<FakeSheetPanelPresenter::Panel> panel)
      : panel_(std::move(panel)) {}
  ~FakeSheetPanel() override { end(); }

  // Safe to repeat, since resetting an empty token does nothing. `shown` is cleared first because
  // the reset runs the registry's observers, which then already see the panel as ended.
  void end() override {
    panel_->shown = false;
    panel_->token.reset();
  }
  bool isShown() const override { return panel_->shown; }
  std::uint64_t identity() const override { return panel_->identity; }

 private:
  std::shared_ptr<FakeSheetPanelPresenter::Panel> panel_;
};

}  // namespace

std::unique_ptr<SheetPanel> FakeSheetPanelPresenter::begin(MainWindow& parent,
                                                           SheetPanelRequest request) {
  auto panel = std::make_shared<Panel>();
  panel->request = std::move(request);
  panel->parentWindow = parent.identity();
  // Registry observers run inside this call, before the panel is in panels_, so shownPanel() does
  // not return it to them yet.
  panel->token = registry_.attachSheet(panel->parentWindow);
  panel->identity = panel->token.identity();
  panels_.push_back(panel);
  return std::make_unique<FakeSheetPanel>(std::move(panel));
}

std::unique_ptr<UITextField> FakeSheetPanelPresenter::makeTextField() {
  return std::make_unique<FakeTextField>();
}

FakeSheetPanelPresenter::Panel* FakeSheetPanelPresenter::shownPanel() const {
  // Searched from the back, so when the newest panel ends, an older one still shown becomes the
  // target again.
  for (auto it = panels_.rbegin(); it != panels_.rend(); ++it)
    if ((*it)->shown) return it->get();
  return nullptr;
}

bool FakeSheetPanelPresenter::click(std::string_view title) {
  Panel* panel = shownPanel();
  if (panel == nullptr) return false;
  // The close title is compared first, so an item button with the same title is not reached.
  if (title == panel->request.closeTitle) {
    auto onClose = panel->request.onClose;  // may end the panel
    if (onClose) onClose();
    return true;
  }
  for (const PanelItem& item : panel->request.items) {
    if (item.kind != PanelItem::Kind::button || item.text != title) continue;
    auto action = item.action;
    // A button without an action still counts as clicked and returns true.
    if (action) action();
    return true;
  }
  return false;
}

}  // namespace norvale
