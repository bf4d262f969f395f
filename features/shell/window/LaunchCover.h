#pragma once

#include <functional>
#include <memory>

#include "platform/ui/CubicBezier.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

class DesktopSettings;
class LaunchCoverView;

// Hides the shell pane while it starts and goes away once, when the owner
// calls reveal() after the page's first presentation: with a short fade when
// the window is fully visible and the user has not asked for reduced motion,
// otherwise at once. A removed cover never comes back.
//
// Owns its view and, while fading, its observations of the window and of
// the desktop settings; all of them end with the cover, so nothing calls
// into a destroyed cover. Main thread only. `onFinish` runs once, last, and
// may destroy the cover.
class LaunchCover {
 public:
  static constexpr double kFadeSeconds = 0.18;
  static constexpr CubicBezier kFadeTiming{0.2, 0.8, 0.2, 1.0};

  LaunchCover(std::unique_ptr<LaunchCoverView> view, DesktopSettings& settings);
  ~LaunchCover();
  LaunchCover(const LaunchCover&) = delete;
  LaunchCover& operator=(const LaunchCover&) = delete;

  void reveal();
  void finish();

  void setOnFinish(std::function<void()> onFinish) { onFinish_ = std::move(onFinish); }
  bool isWaiting() const { return isWaiting_; }
  bool isFading() const { return static_cast<bool>(occlusionObserver_); }

 private:
  void updateLogo();

  std::unique_ptr<LaunchCoverView> view_;
  DesktopSettings& settings_;
  UISubscription appearanceObserver_;
  UISubscription occlusionObserver_;
  UISubscription motionObserver_;
  bool isWaiting_ = true;
  std::function<void()> onFinish_;
};

}  // namespace norvale
