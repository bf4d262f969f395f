/*
 * The setters store the new value before notifying, so an observer that reads the settings back
 * sees the change.
 */
#include "platform/ui/FakeDesktopSettings.h"

namespace norvale {

UISubscription FakeDesktopSettings::observe(std::function<void()> changed) {
  return observers_.add(std::move(changed));
}

void FakeDesktopSettings::setAppearance(Appearance appearance) {
  appearance_ = appearance;
  observers_.notify();
}

void FakeDesktopSettings::setAppearanceOverride(std::optional<Appearance> appearance) {
  // Compares what appearance() returns: over a light base, overriding with light notifies nobody,
  // while dark does.
  const Appearance before = this->appearance();
  override_ = appearance;
  if (this->appearance() != before) observers_.notify();
}

void FakeDesktopSettings::setReducedMotion(bool reduced) {
  reducedMotion_ = reduced;
  observers_.notify();
}

}  // namespace norvale
