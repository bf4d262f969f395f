#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"

namespace norvale {

// One request of the folders pane to the service.
struct FolderPaneRequest {
  std::string path;
  std::string method;
  std::optional<nlohmann::json> body;
  std::optional<std::string> key;
  // Name and value pairs, in order; values are sent percent-encoded.
  std::vector<std::pair<std::string, std::string>> query;
  bool operator==(const FolderPaneRequest&) const = default;
};

// A call to the service: the reply's JSON object, or a throw (HTTPFailure
// for refusals).
using FolderPaneServiceCall = std::function<Task<nlohmann::json>(FolderPaneRequest)>;

}  // namespace norvale
