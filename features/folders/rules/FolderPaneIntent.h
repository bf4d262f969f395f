#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "features/folders/rules/FolderPaneChangeKind.h"

namespace norvale {

// A change of the folders pane as it is sent, and resent unchanged: the
// idempotency key, the endpoint, the body, what the change is, and the
// draft it was made from.
struct FolderPaneIntent {
  std::string key;
  std::string path;
  nlohmann::json body;
  FolderPaneChangeKind kind = FolderPaneChangeKind::create;
  std::int64_t draftRevision = 0;
  bool close = false;
};

}  // namespace norvale
