/*
 * Turns a meeting record's JSON into an editable value, and that value into request bodies. The
 * constructor checks presence and type only and throws status 0, so a record with an over-long
 * title can still be opened and corrected. The limits wait for body(), which throws status 422 and
 * changes nothing in the draft. attendeesBody() goes through body() on a copy, so both kinds of
 * save obey the same limits.
 */
#include "features/meetings/rules/MeetingMetadataDraft.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/text/InternetDateTime.h"
#include "base/text/KnownTimeZone.h"
#include "base/text/UnicodeText.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void malformed() {
  throw HTTPFailure(0);
}
[[noreturn]] void invalidInput() {
  throw HTTPFailure(422);
}

std::string trimmed(const std::string& text) {
  std::optional<std::u32string> scalars = unicodeScalars(text);
  if (!scalars) invalidInput();
  return utf8(trimWhiteSpaceAndNewlines(*scalars));
}

// A text that gives no count is treated as too long, so body() answers it with 422 as well.
bool withinScalars(const std::string& text, std::size_t maximum) {
  std::optional<std::size_t> count = unicodeScalarCount(text);
  return count && *count <= maximum;
}

}  // namespace

MeetingMetadataDraft::MeetingMetadataDraft(const json& record) {
  if (!record.is_object()) malformed();
  // The range given to integer() starts at 0, so a version of 0 gets through it and is refused by
  // the second test.
  std::optional<std::int64_t> version = integer(member(record, "version"), 0, kMaxSafeInteger);
  if (!version || *version < 1) malformed();
  expectedVersion_ = *version;
  const std::string* title = stringAt(record, "title");
  const std::string* timezone = stringAt(record, "timezone");
  if (title == nullptr || timezone == nullptr) malformed();
  title_ = *title;
  timezone_ = *timezone;
  const json* labels = member(record, "participant_labels");
  if (labels == nullptr || !labels->is_array()) malformed();
  for (const json& label : *labels) {
    if (!label.is_string()) malformed();
    participantLabels_.push_back(label.get<std::string>());
  }
  // A missing date leaves occurredAt_ empty, which body() writes as null.
  if (const std::string* occurredAt = stringAt(record, "occurred_at")) occurredAt_ = *occurredAt;
  const json* selfAttended = member(record, "self_attended");
  selfAttended_ =
      selfAttended != nullptr && selfAttended->is_boolean() && selfAttended->get<bool>();
}

json MeetingMetadataDraft::body() const {
  // Trimming comes before the checks, so what is checked is what is sent: " \n " becomes empty and
  // goes out as null. The title is not trimmed, so its outer spaces are sent and count towards the
  // 500.
  const std::string occurredAt = trimmed(occurredAt_);
  std::vector<std::string> labels;
  labels.reserve(participantLabels_.size());
  for (const std::string& label : participantLabels_) labels.push_back(trimmed(label));

  if (!withinScalars(title_, 500)) invalidInput();
  if (!knownTimeZone(timezone_)) invalidInput();
  if (!occurredAt.empty() && !InternetDateTime::parse(occurredAt)) invalidInput();
  if (labels.size() > 1000) invalidInput();
  for (const std::string& label : labels) {
    if (label.empty() || !withinScalars(label, 200)) invalidInput();
  }
  return json{{"expected_version", expectedVersion_},
              {"title", title_},
              {"occurred_at", occurredAt.empty() ? json(nullptr) : json(occurredAt)},
              {"timezone", timezone_},
              {"participant_labels", labels},
              {"self_attended", selfAttended_}};
}

json MeetingMetadataDraft::attendeesBody(std::vector<std::string> labels) const {
  // The copy keeps this draft's own labels as they were.
  MeetingMetadataDraft copy = *this;
  copy.participantLabels_ = std::move(labels);
  json result = copy.body();
  result.erase("self_attended");
  return result;
}

}  // namespace norvale
