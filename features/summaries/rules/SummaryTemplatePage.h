#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/summaries/rules/SummaryTemplateItem.h"

namespace norvale {

// One page of the summary template catalogue as the service lists it:
// {"items", "next_cursor"} and, only for a signed-in account, the capability
// mark "saved_available": true. Accepted only whole: one item out of
// format, out of its tab ("DISCOVER" lists curated templates, "MINE" the
// account's own and the saved ones) or listed twice refuses the page.
// A plain value; pure; any thread.
struct SummaryTemplatePage {
  static constexpr std::size_t kPageSize = 20;
  static constexpr std::size_t kMaximumCursorScalars = 2048;

  std::vector<SummaryTemplateItem> items;
  std::optional<std::string> nextCursor;
  bool savedAvailable = false;

  // Throws SummaryTemplateFailure(invalid).
  static SummaryTemplatePage parse(const nlohmann::json& reply, std::string_view tab,
                                   const std::optional<std::string>& actor);
};

}  // namespace norvale
