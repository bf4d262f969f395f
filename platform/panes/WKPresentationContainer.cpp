/*
 * Paints a surface's background from a light/dark colour pair and repaints it when the desktop
 * appearance changes. A new fill and a settings notification both end in paint(), which records
 * the appearance it used so that the observer can tell a real change from other news.
 */
#include "platform/panes/WKPresentationContainer.h"

#include <utility>

#include "base/check/Verify.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/PaneSurface.h"
#include "platform/ui/appearance/NorvaleAppearance.h"

namespace norvale {

WKPresentationContainer::WKPresentationContainer(std::shared_ptr<PaneSurface> surface,
                                                 DesktopSettings& settings)
    : surface_(std::move(surface)), settings_(settings) {
  VERIFY(surface_);
  // The callback captures `this`; subscription_ is the last member, so it ends before the state
  // the callback reads is destroyed.
  subscription_ = settings_.observe([this] { appearanceMayHaveChanged(); });
}

void WKPresentationContainer::setPresentationFill(std::optional<UIColorPair> fill) {
  presentationFill_ = fill;
  if (presentationFill_) paint();
}

// Needs a fill: the optional is dereferenced unchecked, and both callers test it first.
void WKPresentationContainer::paint() {
  paintedAppearance_ = settings_.appearance();
  surface_->setBackgroundColor(NorvaleAppearance::resolve(*presentationFill_, *paintedAppearance_));
}

void WKPresentationContainer::appearanceMayHaveChanged() {
  // The settings also report reduced-motion changes; only a new appearance
  // needs the fill again.
  if (presentationFill_ && settings_.appearance() != paintedAppearance_) paint();
}

}  // namespace norvale
