/*
 * Picks the palette entry's value for the given appearance, then converts that packed RGB number
 * to a colour.
 */
#include "platform/ui/appearance/NorvaleAppearance.h"

namespace norvale::NorvaleAppearance {

UIColor resolve(UIColorPair entry, Appearance appearance) {
  return UIColor::fromRGB(entry.resolve(appearance));
}

}  // namespace norvale::NorvaleAppearance
