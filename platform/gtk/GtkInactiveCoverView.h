#pragma once

#include <memory>

#include "platform/ui/InactiveCoverView.h"
#include "platform/ui/UIColor.h"

namespace norvale {

class DesktopSettings;
class GtkBrandImages;
class GtkShellWindow;

// The inactive cover as a GTK layer of a GtkShellWindow: a translucent
// backdrop of `backdrop` (GTK 3 cannot blur what lies below a view, so a
// nearly opaque fill stands in for the blur) with the logo, 72 x 76, above
// one line of 54-point medium text, 15 points apart, centred. Built hidden.
// Lives no longer than the window, the settings and the images it is given;
// destroying it removes the layer. Needs GTK; main thread only.
class GtkInactiveCoverView final : public InactiveCoverView {
 public:
  static constexpr double kBackdropAlpha = 0.94;

  GtkInactiveCoverView(GtkShellWindow& window, DesktopSettings& settings, UIColorPair backdrop,
                       GtkBrandImages& images);
  ~GtkInactiveCoverView() override;
  GtkInactiveCoverView(const GtkInactiveCoverView&) = delete;
  GtkInactiveCoverView& operator=(const GtkInactiveCoverView&) = delete;

  void setLogo(const std::string& imageName) override;
  void setMessage(const std::string& text) override;
  void setMessageColor(std::uint32_t rgb) override;
  void setShown(bool shown) override;
  void raiseToTop() override;

  void* widgetForTesting() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
