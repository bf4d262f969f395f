#pragma once

#include <filesystem>
#include <optional>

#include "base/files/LaunchEnvironment.h"

namespace norvale {

// The local draft condition of recipe and summary template editing: a
// local-mode launch of the developer build installed in the checkout
// folder below the user's download folder (RecipeDraftCheckout). Gives
// that checkout folder, whose "RecipeDrafts/v1" and "TemplateDrafts/v1"
// keep the drafts; anywhere else there is none, and neither editor keeps
// local drafts.
//
// Reads the running program's path and the desktop's folder list (the
// download folder as the desktop names it). Main thread only.
class DeveloperCheckout {
 public:
  static std::optional<std::filesystem::path> locate(bool localMode,
                                                     const LaunchEnvironment& environment);
};

}  // namespace norvale
