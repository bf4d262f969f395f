#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/summaries/rules/SummaryTemplateChoice.h"

namespace norvale {

// One summary template as the service describes it, accepted only when every
// key, type, bound and allowed value of the template object is exactly right
// (the catalogue refuses a whole page for one bad item). Also holds the field
// readers the template side applies to service and page data, and the two
// projections sent to the recording panel. Texts are kept as received.
// A plain value; pure functions; any thread.
class SummaryTemplateItem {
 public:
  // Throws SummaryTemplateFailure(invalid) for anything out of format,
  // including a template the signed-in account `actor` may not use (another
  // user's, a user template shared with the workspace, an editable curated
  // one). Without an actor no user template is accepted.
  static SummaryTemplateItem parse(const nlohmann::json& object,
                                   const std::optional<std::string>& actor);

  // --- Field readers (null `value` = absent) ---------------------------------
  // Canonical lower-case UUID text, returned unchanged.
  static std::optional<std::string> uuid(const nlohmann::json* value);
  // A whole JSON number (not a boolean) from `minimum` to 2^53 - 1.
  static std::optional<std::int64_t> integer(const nlohmann::json* value, std::int64_t minimum);
  // A JSON boolean only.
  static std::optional<bool> boolean(const nlohmann::json* value);
  // A string of at most `maximum` Unicode scalars without U+0000; with
  // `nonempty`, not blank once white space and line breaks are trimmed.
  static std::optional<std::string> text(const nlohmann::json* value, std::size_t maximum,
                                         bool nonempty);
  // Absent, or the string "ADAPTIVE" or "STRUCTURED".
  static bool validGenerationMode(const nlohmann::json* value);
  // The "structure" object: exact keys, meeting context, 1 to 30 sections of
  // distinct ids, and the 20000-scalar budget. Throws
  // SummaryTemplateFailure(invalid).
  static void validateStructure(const nlohmann::json& structure);

  // The catalogue row: "id", "version", "name", "description", "category";
  // with `modern` also "origin", "canEdit", "canCopy" (true) and "saved".
  nlohmann::json metadata(bool modern) const;
  // The detail pane: "id", "version", "name", "description",
  // "meetingContext", "sections", "generationMode"; `modern` as above.
  nlohmann::json detail(bool modern) const;

  SummaryTemplateChoice choice;
  std::string description;
  std::string category;
  std::string context;
  std::vector<nlohmann::json> sections;
  std::string origin;
  bool canEdit = false;
  bool saved = false;
  std::int64_t savedVersion = 0;
  std::string generationMode;
};

}  // namespace norvale
