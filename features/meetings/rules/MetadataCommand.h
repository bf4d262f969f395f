#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace norvale {

// One admitted message of the metadata page. A plain value.
struct MetadataCommand {
  std::int64_t stateRevision;
  std::int64_t fieldsRevision;
  std::string action;
  nlohmann::json payload;  // as the page sent it
};

}  // namespace norvale
