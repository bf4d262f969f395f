#pragma once

#include <functional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

// One file the user picked for a folder: its cleaned name, the media type
// its extension stands for, and the read of its bytes, which runs only when
// the file's upload comes (it may throw). A plain value.
struct FolderFilesPickedSource {
  std::string name;
  std::string mediaType;
  std::function<Task<std::string>()> read;
};

}  // namespace norvale
