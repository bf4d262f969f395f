#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

// The production service's origins for invitation links: the production API
// origin and a second origin of the same service. Deployment settings: the
// composition sets them, tests make their own. A plain value.
struct ProductionAPI {
  std::optional<std::string> productionOrigin;
  std::optional<std::string> secondLinkOrigin;

  // The link origins of a session origin: both production origins for the
  // production origin, else that origin alone.
  std::vector<std::string> linkOrigins(std::string_view origin) const;
};

}  // namespace norvale
