#pragma once

#include <filesystem>
#include <memory>

namespace norvale {

class GtkMainWindowKit;
struct ChatPanePlatform;

// The chat pane's platform side on Linux: the packaged "Chat" folder under
// `resources` and its card in the overlay over the main window's content.
// The kit must outlive what it returns. Main thread only.
std::shared_ptr<ChatPanePlatform> makeChatPlatform(GtkMainWindowKit& kit,
                                                   const std::filesystem::path& resources);

}  // namespace norvale
