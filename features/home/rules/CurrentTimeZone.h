#pragma once

#include <string>
#include <string_view>

#include "base/text/KnownTimeZone.h"

namespace norvale {

// The identifier of the process's current time zone, as last detected (ICU's
// default zone); "Asia/Tokyo" when the host's zone could not be recognised.
// Cheap: no file is read.
std::string currentTimeZoneID();

// Detects the host's time zone again (reads the system's zone setting), so a
// change made while the application runs is seen by currentTimeZoneID().
// Main thread; call it from a slow periodic tick, not per publication.
void refreshCurrentTimeZone();

}  // namespace norvale
