/*
 * Turns a service reply, or ready-made parts, into a transcript page that keeps its limits. The
 * JSON constructor reads each field through a small helper and hands the results to the memberwise
 * constructor, so both routes end in the same checks of revision, row count, ids, cursors and
 * size. Rows are counted before they are measured, so at most 200 are ever written out for a page.
 */
#include "features/recording/transcripts/AuthoritativeTranscriptPage.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"
#include "features/session/playback/TranscriptReplyChecks.h"

namespace norvale {

namespace {

using nlohmann::json;
using Kind = TranscriptAuthoringFailure::Kind;

using transcripts::refuse;

// A missing key and an explicit null both mean no cursor, while a number refuses the page. Length
// and emptiness are left to the memberwise constructor.
std::optional<std::string> cursor(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) refuse();
  return value->get<std::string>();
}

bool uncertainAudio(const json& object) {
  const json* value = member(object, "has_uncertain_audio");
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  // The service has written the flag as 0 or 1; anything else means no gap.
  if (value->is_number()) {
    // The range 0 to 1 makes a 2 come back as no value, which reads as no gap instead of refusing
    // the page.
    std::optional<std::int64_t> flag = integer(value, 0, 1);
    return flag && *flag == 1;
  }
  return false;
}

// The count is checked before any row is built, so a reply of 201 rows refuses without parsing
// one. An exception from a single row abandons the whole list.
std::vector<TranscriptUtterance> utterances(const json& object) {
  const json* value = member(object, "utterances");
  if (!value || !value->is_array() || value->size() > AuthoritativeTranscriptPage::maximumRows)
    refuse();
  std::vector<TranscriptUtterance> rows;
  rows.reserve(value->size());
  for (const json& item : *value) rows.emplace_back(item);
  return rows;
}

std::int64_t pageRevision(const json& object) {
  if (!object.is_object()) refuse();
  std::optional<std::int64_t> revision = integer(member(object, "revision"), 1, kMaxSafeInteger);
  if (!revision) refuse();
  return *revision;
}

}  // namespace

AuthoritativeTranscriptPage::AuthoritativeTranscriptPage(const json& object)
    : AuthoritativeTranscriptPage(pageRevision(object), utterances(object),
                                  cursor(object, "next_cursor"), cursor(object, "previous_cursor"),
                                  uncertainAudio(object)) {}

AuthoritativeTranscriptPage::AuthoritativeTranscriptPage(std::int64_t revision,
                                                         std::vector<TranscriptUtterance> rows,
                                                         std::optional<std::string> nextCursor,
                                                         std::optional<std::string> previousCursor,
                                                         bool hasGap)
    : revision_(revision),
      rows_(std::move(rows)),
      nextCursor_(std::move(nextCursor)),
      previousCursor_(std::move(previousCursor)),
      hasGap_(hasGap) {
  // Repeats the parse's range check because callers of this constructor bring a revision that
  // nothing has checked.
  if (revision_ < 1 || revision_ > kMaxSafeInteger) refuse();
  if (rows_.size() > maximumRows) refuse();
  // The set holds views into the strings of rows_, so rows_ must not change while it is in use.
  std::unordered_set<std::string_view> ids;
  for (const TranscriptUtterance& row : rows_)
    if (!ids.insert(row.id).second) refuse();
  for (const std::optional<std::string>* value : {&nextCursor_, &previousCursor_})
    if (*value && (*value)->size() > maximumCursorBytes) refuse();
  // Zero rows still measure 2 bytes, for the brackets of the empty array.
  rowsJSONBytes_ = measureRows(rows_);
  if (rowsJSONBytes_ > maximumBytes) refuse(Kind::tooLarge);
  // An empty cursor becomes none, so readers need only test whether a value is present.
  if (nextCursor_ && nextCursor_->empty()) nextCursor_.reset();
  if (previousCursor_ && previousCursor_->empty()) previousCursor_.reset();
}

std::size_t AuthoritativeTranscriptPage::measureRows(const std::vector<TranscriptUtterance>& rows) {
  json array = json::array();
  for (const TranscriptUtterance& row : rows) array.push_back(row.wire());
  try {
    return canonicalJSONData(array).size();
  } catch (const std::exception&) {
    // Rows that cannot be written have no size to compare, so they are refused under the same kind
    // as rows over the limit.
    refuse(Kind::tooLarge);
  }
}

}  // namespace norvale
