#include "platform/ui/appearance/NorvaleSurface.h"

#include <utility>

#include "platform/ui/DesktopSettings.h"
#include "platform/ui/appearance/NorvaleAppearance.h"

namespace norvale {

NorvaleSurface::NorvaleSurface(UIColorPair fill, DesktopSettings& settings,
                               std::function<void(UIColor)> paint)
    : fill_(fill), settings_(settings), paint_(std::move(paint)) {
  updateFill();
  subscription_ = settings_.observe([this] { updateFill(); });
}

void NorvaleSurface::updateFill() {
  // The settings also report reduced-motion changes; only a new appearance
  // needs a new fill.
  const Appearance appearance = settings_.appearance();
  if (paintedAppearance_ == appearance) return;
  paintedAppearance_ = appearance;
  painted_ = NorvaleAppearance::resolve(fill_, appearance);
  if (paint_) paint_(painted_);
}

}  // namespace norvale
