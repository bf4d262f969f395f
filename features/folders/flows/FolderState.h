#pragma once

#include <optional>
#include <string>

namespace norvale {

// The folders screen's state the lifecycle reads, with the starting values
// of a fresh process. Plain fields; main thread.
struct FolderState {
  std::optional<std::string> folderEntryPending;
  // A navigation route is being committed; publication waits.
  bool folderNavigationCommitting = false;
};

}  // namespace norvale
