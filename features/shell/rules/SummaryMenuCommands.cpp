/*
 * Reads the two command payloads from JSON, all or nothing: the key set is checked first, then
 * each field by type and range, and a payload struct is built only when every field has passed.
 */
#include "features/shell/rules/SummaryMenuCommands.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<OpenSummaryMenuPayload> OpenSummaryMenuPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"anchor", "opening", "openingModality"})) return std::nullopt;
  // The dereference relies on the key check above, which has made sure that "anchor" is there.
  const std::optional<SummaryMenuAnchor> anchor =
      SummaryMenuAnchor::from(*member(payload, "anchor"));
  const std::optional<std::int64_t> opening =
      integer(member(payload, "opening"), 1, kMaxSafeInteger);
  const std::string* raw = stringAt(payload, "openingModality");
  const std::optional<SummaryMenuOpeningModality> modality =
      raw != nullptr ? summaryMenuOpeningModality(*raw) : std::nullopt;
  if (!anchor || !opening || !modality) return std::nullopt;
  return OpenSummaryMenuPayload{*anchor, *opening, *modality};
}

std::optional<SelectNoteSummaryTemplatePayload> SelectNoteSummaryTemplatePayload::read(
    const nlohmann::json& payload) {
  // The UUID check comes before anything is built, so templateId is known to be a string when it
  // is dereferenced at the end.
  if (!keys(payload, {"menuRevision", "templateId", "templateVersion"}) ||
      !BridgeValues::uuid(member(payload, "templateId")))
    return std::nullopt;
  const std::optional<std::int64_t> revision =
      integer(member(payload, "menuRevision"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> version =
      integer(member(payload, "templateVersion"), 1, kMaxSafeInteger);
  if (!revision || !version) return std::nullopt;
  return SelectNoteSummaryTemplatePayload{*revision, *stringAt(payload, "templateId"), *version};
}

}  // namespace norvale
