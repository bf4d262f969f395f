#include "features/shell/window/LaunchCover.h"

#include <utility>

#include "features/shell/window/BrandLogo.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/LaunchCoverView.h"
#include "platform/ui/UIWindow.h"

namespace norvale {

LaunchCover::LaunchCover(std::unique_ptr<LaunchCoverView> view, DesktopSettings& settings)
    : view_(std::move(view)), settings_(settings) {
  // The logo follows the appearance for as long as the cover is shown.
  appearanceObserver_ = settings_.observe([this] {
    if (view_->isAttached()) updateLogo();
  });
  updateLogo();
}

LaunchCover::~LaunchCover() = default;

void LaunchCover::updateLogo() {
  view_->setLogo(BrandLogo::forAppearance(settings_.appearance()));
}

void LaunchCover::reveal() {
  if (!isWaiting_ || !view_->isAttached()) return;
  isWaiting_ = false;

  UIWindow* window = view_->window();
  // The desktop has no "application hidden" state of its own: a hidden
  // application is a window that is not visible, which the presence covers.
  bool fade = window && window->presence().fullyVisible() && !settings_.prefersReducedMotion();
  if (!fade) {
    finish();
    return;
  }
  occlusionObserver_ = window->observe([this, window](const WindowEvent& event) {
    if (event.kind == WindowEventKind::closing ||
        (event.kind == WindowEventKind::presenceChanged && !window->presence().fullyVisible()))
      finish();
  });
  motionObserver_ = settings_.observe([this] {
    if (settings_.prefersReducedMotion()) finish();
  });
  view_->fadeOut(kFadeSeconds, kFadeTiming, [this] { finish(); });
}

void LaunchCover::finish() {
  if (!view_->isAttached()) return;
  isWaiting_ = false;
  occlusionObserver_.reset();
  motionObserver_.reset();
  view_->detach();
  // Last: the owner's callback may destroy this cover.
  if (auto onFinish = std::exchange(onFinish_, nullptr)) onFinish();
}

}  // namespace norvale
