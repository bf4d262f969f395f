#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace norvale {

class ChatPanelMount;
class WebView;

// The chat pane's platform side, from the composition root: the packaged
// "Chat" page folder and the card's place in the main window for a web
// view. A plain value; main thread only.
struct ChatPanePlatform {
  std::filesystem::path resources;
  std::function<std::shared_ptr<ChatPanelMount>(WebView&)> placePanel;
};

}  // namespace norvale
