/*
 * Keeps a base appearance with an optional override on top. setAppearance() and setReducedMotion()
 * notify on each call, even for an equal value, whereas setAppearanceOverride() does so only when
 * the resulting appearance differs.
 */
#pragma once

#include "platform/ui/DesktopSettings.h"
#include "platform/ui/ObserverList.h"

namespace norvale {

// Desktop settings a test sets by hand; observers run inside the setter.
class FakeDesktopSettings final : public DesktopSettings {
 public:
  // With a light base and a dark override this gives dark; clearing the override gives light
  // again.
  Appearance appearance() const override { return override_.value_or(appearance_); }
  bool prefersReducedMotion() const override { return reducedMotion_; }
  UISubscription observe(std::function<void()> changed) override;
  void setAppearanceOverride(std::optional<Appearance> appearance) override;
  std::optional<Appearance> appearanceOverride() const { return override_; }

  void setAppearance(Appearance appearance);
  void setReducedMotion(bool reduced);
  std::size_t observerCount() const { return observers_.size(); }

 private:
  Appearance appearance_ = Appearance::light;
  std::optional<Appearance> override_;
  bool reducedMotion_ = false;
  ObserverList<> observers_;
};

}  // namespace norvale
