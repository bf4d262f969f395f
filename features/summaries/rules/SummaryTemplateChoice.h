#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// A summary template as chosen for a generation: its id (canonical
// lower-case UUID text), version (at least 1) and name. Equal when all three
// are. A plain value; any thread.
struct SummaryTemplateChoice {
  // The service's standard template.
  static constexpr const char* standardID = "a0140000-0000-4000-8000-000000000001";

  std::string id;
  std::int64_t version = 1;
  std::string name;

  // {"id", "version", "name", "availability": "READY"}: the published
  // selection of a ready choice.
  nlohmann::json wire() const;

  bool operator==(const SummaryTemplateChoice&) const = default;
};

}  // namespace norvale
