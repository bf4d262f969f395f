#pragma once

#include <memory>

namespace norvale {

class GtkBrandImages;
struct MeetingActivityPlatform;

// Meeting detection's desktop side: the GTK offer card and a reader of the
// sound server's clients and streams, which connects on its own worker
// thread at its first reading. Main thread only; `brand` outlives it.
std::shared_ptr<MeetingActivityPlatform> makeMeetingActivityPlatform(GtkBrandImages& brand);

}  // namespace norvale
