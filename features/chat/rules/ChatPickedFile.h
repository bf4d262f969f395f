#pragma once

#include <functional>
#include <string>

namespace norvale {

// One file the user chose to attach: its safe display name, its media type
// ("application/pdf", "text/plain", "image/png" or "image/jpeg") and how to
// read its bytes. Nothing is read until `read` runs; `read` blocks and may
// run on any thread, and throws files::AttachmentFailure.
struct ChatPickedFile {
  std::string name;
  std::string mediaType;
  std::function<std::string()> read;
};

}  // namespace norvale
