#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// One page of the folder list as read from the service: the records, the
// rows the pane shows for them, and the cursor of the next page.
struct FolderListPage {
  std::vector<nlohmann::json> records;
  std::vector<nlohmann::json> rows;
  std::optional<std::string> next;
};

}  // namespace norvale
