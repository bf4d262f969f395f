/*
 * Clamps the time left: end 10 at now 12 gives 0.
 */
#include "features/session/images/NativeNoteImageDeadline.h"

#include <algorithm>

namespace norvale {

double NativeNoteImageDeadline::remaining() const {
  return std::max(end - now(), 0.0);
}

}  // namespace norvale
