#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvale {

// One service request of the documents tab, as it is to be sent.
struct FolderFilesRequest {
  std::string path;
  std::string method;
  std::optional<nlohmann::json> body;
  std::optional<std::string> key;
  // Name and value pairs, in order.
  std::vector<std::pair<std::string, std::string>> query;
  bool operator==(const FolderFilesRequest&) const = default;
};

}  // namespace norvale
