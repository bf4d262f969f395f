/*
 * Decides which URLs belong to the metadata page and whether the fields it sends are acceptable.
 * The URL check answers with a bool, while the field checks throw badFrame at the first broken
 * rule. Both field readers pass their labels through labelArray() for the list and checkLabel()
 * for each text, so the two save actions share one set of label limits. Accepted values are handed
 * back untrimmed.
 */
#include "features/meetings/rules/MetadataWireChecks.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/text/URLParts.h"
#include "base/text/UnicodeText.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void refuseFields() {
  throw BridgeFailure(BridgeFailure::Kind::badFrame);
}

// Text that cannot be decoded is refused here and not given a count, so callers can compare the
// result directly.
std::size_t scalarCount(const std::string& text) {
  std::optional<std::size_t> count = unicodeScalarCount(text);
  if (!count) refuseFields();
  return *count;
}

// In UTF-8 a zero byte occurs only as U+0000, so a byte search is enough; std::string searches
// past the first one.
bool hasNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// A label's limits: no U+0000, not blank, at most 200 scalars once trimmed.
void checkLabel(const std::string& label) {
  if (hasNul(label)) refuseFields();
  std::optional<std::u32string> decoded = unicodeScalars(label);
  if (!decoded) refuseFields();
  // The result is a view into decoded, which must therefore outlive it. A space on each side of
  // 200 scalars still passes.
  std::u32string_view trimmed = trimWhiteSpaceAndNewlines(*decoded);
  if (trimmed.empty() || trimmed.size() > 200) refuseFields();
}

// Once this returns, every element is a string, so the callers' get_ref cannot fail on type. An
// empty list is accepted.
const json& labelArray(const json* labels) {
  if (labels == nullptr || !labels->is_array() || labels->size() > 1000) refuseFields();
  for (const json& label : *labels) {
    if (!label.is_string()) refuseFields();
  }
  return *labels;
}

}  // namespace

bool metadataURL(const std::optional<std::string_view>& url, bool resource) {
  if (!url) return false;
  std::optional<URLParts> parts = splitURL(*url);
  if (!parts) return false;
  if (parts->scheme != kMetadataScheme || parts->host != "bundle") return false;
  // Presence is what counts, so a trailing "?" with nothing after it is refused.
  if (parts->port || parts->query || parts->fragment || parts->userInfo) return false;
  return parts->path == "/index.html" || (resource && parts->path == "/metadata.css");
}

const json& metadataFields(const json& fields) {
  if (!fields.is_object() ||
      !keys(fields, {"title", "occurredAt", "timezone", "participantLabels", "selfAttended"}))
    refuseFields();
  const std::string* title = stringAt(fields, "title");
  const std::string* occurredAt = stringAt(fields, "occurredAt");
  const std::string* timezone = stringAt(fields, "timezone");
  const json* selfAttended = member(fields, "selfAttended");
  if (title == nullptr || occurredAt == nullptr || timezone == nullptr || !selfAttended ||
      !selfAttended->is_boolean())
    refuseFields();
  const json& labels = labelArray(member(fields, "participantLabels"));
  // The date is measured in bytes, the title and zone in scalars; whether the date or zone means
  // anything is not examined here.
  if (scalarCount(*title) > 500 || scalarCount(*timezone) > 100 || occurredAt->size() > 100)
    refuseFields();
  if (hasNul(*title) || hasNul(*occurredAt) || hasNul(*timezone)) refuseFields();
  for (const json& label : labels) checkLabel(label.get_ref<const std::string&>());
  // This is the caller's own object, not a copy, so the reference is good only as long as the
  // argument lives.
  return fields;
}

std::vector<std::string> metadataAttendeeFields(const json& fields) {
  if (!fields.is_object() || !keys(fields, {"participantLabels"})) refuseFields();
  const json& labels = labelArray(member(fields, "participantLabels"));
  std::vector<std::string> result;
  for (const json& label : labels) {
    checkLabel(label.get_ref<const std::string&>());
    result.push_back(label.get<std::string>());
  }
  return result;
}

}  // namespace norvale
