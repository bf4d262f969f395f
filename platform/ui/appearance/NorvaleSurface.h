#pragma once

#include <functional>
#include <optional>

#include "platform/ui/UIColor.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

class DesktopSettings;

// A plain surface filled with one palette entry. It paints once when made
// and again, by itself, each time the desktop's appearance changes, so the
// view that draws it never keeps a colour of the wrong appearance. `paint`
// receives the resolved colour and does the drawing (the toolkit's part).
//
// Main thread only. `settings` must outlive the surface; the surface stops
// observing it when destroyed, and `paint` is never called after that.
class NorvaleSurface {
 public:
  NorvaleSurface(UIColorPair fill, DesktopSettings& settings, std::function<void(UIColor)> paint);
  NorvaleSurface(const NorvaleSurface&) = delete;
  NorvaleSurface& operator=(const NorvaleSurface&) = delete;

  UIColorPair fill() const { return fill_; }
  // The colour last handed to `paint`.
  UIColor painted() const { return painted_; }

 private:
  void updateFill();

  UIColorPair fill_;
  DesktopSettings& settings_;
  std::function<void(UIColor)> paint_;
  std::optional<Appearance> paintedAppearance_;
  UIColor painted_;
  UISubscription subscription_;
};

}  // namespace norvale
