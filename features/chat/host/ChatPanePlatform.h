#pragma once

#include <filesystem>
#include <memory>

namespace norvale {

class ChatPaneWindow;
class FileChooser;

// The chat pane's platform side, from the composition root: the packaged
// "Chat" page folder, the main window the card is placed in (with what the
// desktop says of motion and modal surfaces) and the open dialog
// attachments are chosen in (none: chats do not attach). A plain value;
// main thread only.
struct ChatPanePlatform {
  std::filesystem::path resources;
  std::shared_ptr<ChatPaneWindow> window;
  std::shared_ptr<FileChooser> attachmentChooser;
};

}  // namespace norvale
