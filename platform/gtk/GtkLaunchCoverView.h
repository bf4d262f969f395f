#pragma once

#include <memory>

#include "platform/ui/LaunchCoverView.h"
#include "platform/ui/UIColor.h"

namespace norvale {

class DesktopSettings;
class GtkBrandImages;
class GtkShellWindow;

// The launch cover as a GTK layer of a GtkShellWindow: one drawing area
// that paints `fill` (resolved under the current appearance, again on every
// change) with the logo, 72 x 76, in its middle. The layer passes every
// pointer event through. The fade is driven by the widget's frame clock.
// Lives no longer than the window, the settings and the images it is given;
// destroying it removes the layer and stops the fade without calling it
// back. Needs GTK; main thread only.
class GtkLaunchCoverView final : public LaunchCoverView {
 public:
  GtkLaunchCoverView(GtkShellWindow& window, DesktopSettings& settings, UIColorPair fill,
                     GtkBrandImages& images);
  ~GtkLaunchCoverView() override;
  GtkLaunchCoverView(const GtkLaunchCoverView&) = delete;
  GtkLaunchCoverView& operator=(const GtkLaunchCoverView&) = delete;

  void setLogo(const std::string& imageName) override;
  bool isAttached() const override;
  UIWindow* window() const override;
  void fadeOut(double seconds, CubicBezier timing, std::function<void()> done) override;
  void detach() override;

  void* widgetForTesting() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
