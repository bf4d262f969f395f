#pragma once

#include <string_view>

namespace norvale {

// Where the desktop-session layer reports what the desktop lacks or refuses
// (no logind, a refused hold, a failing handler): GLib's message log in the
// "norvale" domain, which a desktop session sends to the journal. Kept in one
// place so that it can be routed elsewhere. Any thread.
void logSessionMessage(std::string_view message);

}  // namespace norvale
