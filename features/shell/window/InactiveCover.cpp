/*
 * Keeps the cover's view in step with the desktop's appearance and with the owner's show and hide
 * calls.
 */
#include "features/shell/window/InactiveCover.h"

#include "features/shell/window/BrandLogo.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/InactiveCoverView.h"

namespace norvale {

InactiveCover::InactiveCover(std::unique_ptr<InactiveCoverView> view, DesktopSettings& settings,
                             bool presented)
    : view_(std::move(view)), settings_(settings) {
  view_->setMessage(kMessage);
  appearanceObserver_ = settings_.observe([this] { updateBrandAppearance(); });
  updateBrandAppearance();
  setPresented(presented);
}

// Defined here because destroying the unique_ptr needs the complete InactiveCoverView, which the
// header only declares.
InactiveCover::~InactiveCover() = default;

void InactiveCover::updateBrandAppearance() {
  auto appearance = settings_.appearance();
  view_->setLogo(BrandLogo::forAppearance(appearance));
  view_->setMessageColor(kMessageColor.resolve(appearance));
}

void InactiveCover::setPresented(bool presented) {
  presented_ = presented;
  if (presented) {
    // Painted and raised before it is shown, and again on a repeated true, since a sibling may
    // have been added above.
    updateBrandAppearance();
    view_->raiseToTop();
  }
  view_->setShown(presented);
}

}  // namespace norvale
