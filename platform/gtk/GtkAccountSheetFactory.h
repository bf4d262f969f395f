#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/GtkAccessRequestPanelView.h"
#include "platform/ui/AccountSheetFactory.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

class DesktopSettings;
class GtkBrandImages;

// The account flows' surfaces on GTK: the login sheet "Zunkaにログイン"
// (480 × 494, the GtkLoginWelcomeView of its description), the access sheet
// (a GtkAccessRequestPanelView placed by the caller's layout in a scrolling
// area) — both GtkContentSheets on the main window — and the operator panel
// (a GtkPilotManagementPanelView). `adopt` is given each window before it is
// first shown (to add it to the application, so the menu's accelerators work
// there too).
//
// Main thread only. The settings and images must outlive the factory and
// everything it makes.
class GtkAccountSheetFactory final : public AccountSheetFactory {
 public:
  GtkAccountSheetFactory(DesktopSettings& settings, GtkBrandImages& images,
                         GtkAccessRequestPanelView::Palette palette,
                         std::function<void(GtkWindow*)> adopt);
  ~GtkAccountSheetFactory() override;

  std::unique_ptr<LoginSheet> makeLoginSheet(LoginWelcomeDescription description) override;
  std::unique_ptr<AccessSheet> makeAccessSheet(std::string title,
                                               SheetLayoutFunction layout) override;
  std::unique_ptr<PilotManagementPanelView> makePilotManagementPanel() override;

 private:
  DesktopSettings& settings_;
  GtkBrandImages& images_;
  GtkAccessRequestPanelView::Palette palette_;
  std::function<void(GtkWindow*)> adopt_;
};

}  // namespace norvale
