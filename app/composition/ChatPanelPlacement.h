#pragma once

#include <filesystem>
#include <memory>

namespace norvale {

class DesktopSettings;
class GtkMainWindowKit;
class ModalRegistry;
struct ChatPanePlatform;

// The chat pane's platform side on Linux: the packaged "Chat" folder under
// `resources`, its card in the overlay over the main window's content and
// the attachment dialog over that window, registered in `modals`, and the
// desktop's reduced-motion setting. The kit, the registry and the settings
// must outlive what it returns. Main thread only.
std::shared_ptr<ChatPanePlatform> makeChatPlatform(GtkMainWindowKit& kit, ModalRegistry& modals,
                                                   DesktopSettings& desktop,
                                                   const std::filesystem::path& resources);

}  // namespace norvale
