#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/ModalRegistry.h"
#include "platform/ui/SheetPanel.h"

namespace norvale {

// Records every panel begun and keeps it registered as a sheet of its window
// while it is shown; a test clicks its buttons by title. Panels are kept in
// begin order, also after they ended.
class FakeSheetPanelPresenter final : public SheetPanelPresenter {
 public:
  struct Panel {
    SheetPanelRequest request;
    std::uint64_t parentWindow = 0;
    std::uint64_t identity = 0;
    bool shown = true;
    ModalRegistry::Token token;
  };

  explicit FakeSheetPanelPresenter(ModalRegistry& registry) : registry_(registry) {}

  std::unique_ptr<SheetPanel> begin(MainWindow& parent, SheetPanelRequest request) override;
  std::unique_ptr<UITextField> makeTextField() override;

  const std::vector<std::shared_ptr<Panel>>& panels() const { return panels_; }
  // The last panel begun that is still shown, or null.
  Panel* shownPanel() const;
  // Runs the action of the shown panel's button with that title; false when
  // there is no such button. "閉じる" (the close title) runs `onClose`.
  bool click(std::string_view title);

 private:
  ModalRegistry& registry_;
  std::vector<std::shared_ptr<Panel>> panels_;
};

}  // namespace norvale
