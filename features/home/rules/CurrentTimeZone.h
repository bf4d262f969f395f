#pragma once

#include <string>
#include <string_view>

namespace norvale {

// The identifier of the process's current time zone, as last detected (ICU's
// default zone); "Asia/Tokyo" when the host's zone could not be recognised.
// Cheap: no file is read.
std::string currentTimeZoneID();

// Detects the host's time zone again (reads the system's zone setting), so a
// change made while the application runs is seen by currentTimeZoneID().
// Main thread; call it from a slow periodic tick, not per publication.
void refreshCurrentTimeZone();

// True for an identifier some time zone has (a canonical id or a link such
// as "Japan"); false for anything else, the empty text included.
bool knownTimeZone(std::string_view identifier);

}  // namespace norvale
