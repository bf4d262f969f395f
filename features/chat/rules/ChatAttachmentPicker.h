#pragma once

#include <vector>

#include "base/async/Task.h"
#include "features/chat/rules/ChatPickedFile.h"

namespace norvale {

class FileChooser;

// Lets the user choose the files to attach to a chat question in the
// desktop's open dialog (several at once; PDF, plain text, PNG and JPEG) and
// turns each into a ChatPickedFile whose bytes are read only later. A
// cancelled dialog, or a task cancelled before or while it is up, gives no
// files. More than 20 files, or one whose name or extension cannot be used,
// fails the whole pick with files::AttachmentFailure; nothing is read here.
//
// Main thread only; the chooser must outlive the returned task.
class ChatAttachmentPicker {
 public:
  ChatAttachmentPicker() = delete;

  static constexpr std::size_t kMostFiles = 20;

  static Task<std::vector<ChatPickedFile>> pick(FileChooser& chooser);
};

}  // namespace norvale
