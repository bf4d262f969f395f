#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/shell/rules/SummaryMenuAnchor.h"
#include "features/shell/rules/SummaryMenuOpeningModality.h"

namespace norvale {

// The payloads of the summary menu's shell commands, each read whole by its
// `read` (the rule the bridge admits it by). Plain values; any thread.

// {"anchor", "opening", "openingModality"}: the control the menu opens at,
// the page's number of this opening (from 1), and how the user opened it.
struct OpenSummaryMenuPayload {
  SummaryMenuAnchor anchor;
  std::int64_t opening = 1;
  SummaryMenuOpeningModality modality = SummaryMenuOpeningModality::pointer;

  static std::optional<OpenSummaryMenuPayload> read(const nlohmann::json& payload);
};

// {"menuRevision", "templateId", "templateVersion"}: a template chosen in
// the menu as it was at that revision.
struct SelectNoteSummaryTemplatePayload {
  std::int64_t menuRevision = 0;
  std::string templateId;
  std::int64_t templateVersion = 1;

  static std::optional<SelectNoteSummaryTemplatePayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
