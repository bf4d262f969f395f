#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace norvale {

class ChatPanelMount;
class FileChooser;
class WebView;

// The chat pane's platform side, from the composition root: the packaged
// "Chat" page folder, the card's place in the main window for a web view
// and the open dialog attachments are chosen in (none: chats do not
// attach). A plain value; main thread only.
struct ChatPanePlatform {
  std::filesystem::path resources;
  std::function<std::shared_ptr<ChatPanelMount>(WebView&)> placePanel;
  std::shared_ptr<FileChooser> attachmentChooser;
  // The desktop asks for reduced motion; an application-modal surface is
  // up. Either may be empty (never).
  std::function<bool()> reducedMotion;
  std::function<bool()> modalShown;
};

}  // namespace norvale
