#pragma once

#include <memory>
#include <optional>

#include "platform/ui/UIColor.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

class DesktopSettings;
class PaneSurface;

// The native view a gated web view's card is shown in, with the colour
// painted behind the page. The fill is a palette entry: it is painted,
// resolved under the desktop's appearance, when it is set, and painted again
// each time the appearance changes while it is set, so a light/dark colour
// follows the desktop. Clearing the fill stops the repaints and leaves the
// colour last painted in place. Hit testing stays the surface's own: the
// presentation gate switches it when it conceals and reveals `surface()`.
//
// Main thread only. `settings` must outlive the container; the container
// stops observing it when destroyed and never paints after that.
class WKPresentationContainer {
 public:
  WKPresentationContainer(std::shared_ptr<PaneSurface> surface, DesktopSettings& settings);
  WKPresentationContainer(const WKPresentationContainer&) = delete;
  WKPresentationContainer& operator=(const WKPresentationContainer&) = delete;

  const std::shared_ptr<PaneSurface>& surface() const { return surface_; }

  const std::optional<UIColorPair>& presentationFill() const { return presentationFill_; }
  void setPresentationFill(std::optional<UIColorPair> fill);

 private:
  void paint();
  void appearanceMayHaveChanged();

  std::shared_ptr<PaneSurface> surface_;
  DesktopSettings& settings_;
  std::optional<UIColorPair> presentationFill_;
  std::optional<Appearance> paintedAppearance_;
  UISubscription subscription_;
};

}  // namespace norvale
