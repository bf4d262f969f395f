#pragma once

#include <memory>

#include "platform/ui/DesktopSettings.h"

namespace norvale {

// The desktop settings from GTK and the desktop: dark when GTK prefers the
// dark theme variant (gtk-application-prefer-dark-theme, or a theme whose
// name ends in "-dark"); otherwise the desktop's colour scheme, read from
// the settings portal (org.freedesktop.appearance color-scheme, 1 = dark)
// and, without a portal, from GSettings (org.gnome.desktop.interface
// color-scheme "prefer-dark") when that schema is installed. Reduced
// motion is gtk-enable-animations turned off. An appearance override wins
// over all of these and sets gtk-application-prefer-dark-theme for our
// windows (the value found before the first override comes back when it is
// cleared). Needs GTK initialised; main
// thread only. Observers run from the main loop when the effective pair
// (appearance, reduced motion) changes.
class GtkDesktopSettings final : public DesktopSettings {
 public:
  GtkDesktopSettings();
  ~GtkDesktopSettings() override;
  GtkDesktopSettings(const GtkDesktopSettings&) = delete;
  GtkDesktopSettings& operator=(const GtkDesktopSettings&) = delete;

  Appearance appearance() const override;
  bool prefersReducedMotion() const override;
  UISubscription observe(std::function<void()> changed) override;
  void setAppearanceOverride(std::optional<Appearance> appearance) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvale
