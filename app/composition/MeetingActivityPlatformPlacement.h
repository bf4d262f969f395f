#pragma once

#include <filesystem>
#include <memory>

namespace norvale {

class GtkBrandImages;
class GtkMainWindowKit;
struct MeetingActivityPlatform;

// Meeting detection's desktop side: the GTK offer card, a reader of the
// sound server's clients and streams (which connects on its own worker
// thread at its first reading), and the metadata sheet's popup panel over
// the main window. Main thread only; `brand` and `kit` outlive it.
std::shared_ptr<MeetingActivityPlatform> makeMeetingActivityPlatform(
    GtkBrandImages& brand, GtkMainWindowKit& kit, const std::filesystem::path& resources);

}  // namespace norvale
