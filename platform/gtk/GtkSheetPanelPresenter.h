#pragma once

#include <functional>
#include <memory>

#include "platform/ui/SheetContentLayout.h"
#include "platform/ui/SheetPanel.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIGeometry.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

class DesktopSettings;
class ModalRegistry;

// Sheet panels on GTK: each panel is a GtkSheetWindow on the parent's GTK
// window (a GtkShellWindow; any other window gets a sheet centred on the
// screen), registered as that window's sheet while shown. Labels wrap,
// secondary labels use the theme's dimmed text, text fields are the
// presenter's GtkTextFields (taken back out of the sheet when it ends, so
// they live on; a field destroyed first is simply gone from the sheet),
// buttons keep their natural width. `layout` places the
// sheet's parts (the composition root passes the shell window's sheet
// rule); `adopt` is given each sheet window before it is shown (to add it to
// the application, so the menu's accelerators work there too).
//
// Main thread only. The registry and settings must outlive the presenter
// and its panels. Item actions and onClose run from the main loop, copied
// first, and never after the panel ended; they may end or destroy it.
class GtkSheetPanelPresenter final : public SheetPanelPresenter {
 public:
  using Layout = std::function<SheetContentLayout(
      bool hasHeading, double preferredWidth, UISize parent, bool hasCloseButton,
      double scrollerWidth, const std::function<double(double)>& fittingHeight)>;

  GtkSheetPanelPresenter(ModalRegistry& registry, DesktopSettings& settings, UIColorPair fill,
                         UIColorPair text, Layout layout, std::function<void(GtkWindow*)> adopt);
  ~GtkSheetPanelPresenter() override;
  GtkSheetPanelPresenter(const GtkSheetPanelPresenter&) = delete;
  GtkSheetPanelPresenter& operator=(const GtkSheetPanelPresenter&) = delete;

  std::unique_ptr<SheetPanel> begin(MainWindow& parent, SheetPanelRequest request) override;
  std::unique_ptr<UITextField> makeTextField() override;

  // The sheet window of the panel shown last that is still shown, or null.
  GtkWindow* shownSheetForTesting() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace norvale
