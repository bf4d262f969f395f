#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/async/Task.h"

namespace norvale {

// A picked file's bytes as read, with their SHA-256 (64 lower-case
// hexadecimal characters): a whole file's work, so made off the main thread.
struct FolderFilesPickedBytes {
  std::shared_ptr<const std::string> bytes;
  std::string sha256;
};

// One file the user picked for a folder: its cleaned name, the media type
// its extension stands for, and the read of its bytes, which runs only when
// the file's upload comes (it may throw). A plain value.
struct FolderFilesPickedSource {
  std::string name;
  std::string mediaType;
  std::function<Task<FolderFilesPickedBytes>()> read;
};

}  // namespace norvale
