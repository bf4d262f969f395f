#pragma once

#include <functional>
#include <string>

#include "platform/ui/LaunchCoverView.h"

namespace norvale {

class UIWindow;

// Records what the cover logic asked of its view; a test ends a fade with
// completeFade().
class FakeLaunchCoverView final : public LaunchCoverView {
 public:
  explicit FakeLaunchCoverView(UIWindow* window) : window_(window) {}

  void setLogo(const std::string& imageName) override { logo = imageName; }
  bool isAttached() const override { return attached; }
  UIWindow* window() const override { return attached ? window_ : nullptr; }
  void fadeOut(double seconds, CubicBezier timing, std::function<void()> done) override;
  void detach() override;

  // Runs the pending fade's completion, as the end of the animation does.
  void completeFade();
  bool fading() const { return static_cast<bool>(fadeDone_); }

  std::string logo;
  bool attached = true;
  int fadeCount = 0;
  double fadeSeconds = 0;
  CubicBezier fadeTiming;

 private:
  UIWindow* window_;
  std::function<void()> fadeDone_;
};

}  // namespace norvale
