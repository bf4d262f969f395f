/*
 * Checks a search reply strictly and turns it into SearchResult values plus the cursor of the next
 * page. Any field out of place throws SearchFailure for the whole page, so a caller gets either
 * all hits or none. The helpers throw by themselves, which lets page use their results without
 * further tests.
 */
#include "features/home/rules/SearchWire.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/search/values/SearchFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void invalidSearchReply() {
  throw SearchFailure();
}

// The scalar count of a string without U+0000 of at most `maximum` scalars.
std::size_t scalars(const json* value, std::size_t maximum) {
  // Unlike most checks in page, this one also takes a null pointer as a bad value.
  if (value == nullptr || !value->is_string()) invalidSearchReply();
  const std::string& text = value->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) invalidSearchReply();
  const auto count = unicodeScalarCount(text);
  if (!count || *count > maximum) invalidSearchReply();
  return *count;
}

// Reads an integer from minimum up to kMaxSafeInteger and throws for anything else.
std::int64_t boundedInteger(const json* value, std::int64_t minimum) {
  const auto read = integer(value, minimum, kMaxSafeInteger);
  if (!read) invalidSearchReply();
  return *read;
}

}  // namespace

std::pair<std::vector<SearchResult>, std::optional<std::string>> SearchWire::page(const json& reply,
                                                                                  bool grouped) {
  // Must precede the member calls below, whose results are dereferenced directly; the same holds
  // for the keys check on each item.
  if (!keys(reply, {"items", "next_cursor"})) invalidSearchReply();
  const json& items = *member(reply, "items");
  if (!items.is_array() || items.size() > maximumHits) invalidSearchReply();
  const json& next = *member(reply, "next_cursor");
  std::optional<std::string> cursor;
  if (next.is_string()) {
    const std::string& text = next.get_ref<const std::string&>();
    // The end of the list is told by null, so an empty string is an error and not a last page.
    if (text.empty() || text.size() > 4096) invalidSearchReply();
    cursor = text;
  } else if (!next.is_null()) {
    invalidSearchReply();
  }
  std::set<std::string, std::less<>> hitKeys;
  std::set<std::string, std::less<>> meetings;
  std::vector<SearchResult> hits;
  hits.reserve(items.size());
  for (const json& item : items) {
    if (!keys(item, {"meeting_id", "source_id", "title", "occurred_at", "snippet", "source_kind",
                     "source_revision", "match_start", "match_end"}))
      invalidSearchReply();
    const json* meeting = member(item, "meeting_id");
    const json* source = member(item, "source_id");
    if (!BridgeValues::uuid(meeting) || !BridgeValues::uuid(source)) invalidSearchReply();
    scalars(member(item, "title"), 500);
    // Kept because match_end is measured against it, in scalars and not bytes.
    const std::size_t snippetLength = scalars(member(item, "snippet"), 1200);
    if (snippetLength == 0) invalidSearchReply();
    const json* kind = member(item, "source_kind");
    if (!kind->is_string() ||
        (*kind != "TITLE" && *kind != "RAW" && *kind != "ENHANCED" && *kind != "TRANSCRIPT"))
      invalidSearchReply();
    const std::int64_t revision = boundedInteger(member(item, "source_revision"), 1);
    const std::int64_t start = boundedInteger(member(item, "match_start"), 0);
    const std::int64_t end = boundedInteger(member(item, "match_end"), 0);
    // The match must be non-empty and lie inside the snippet. With 5 scalars, 0 to 5 passes, while
    // 5 to 5 and 4 to 6 are refused.
    if (start >= end || end > static_cast<std::int64_t>(snippetLength)) invalidSearchReply();
    const json* occurred = member(item, "occurred_at");
    if (!occurred->is_null() && !(occurred->is_string() && BridgeValues::date(*occurred)))
      invalidSearchReply();
    const std::string& meetingID = meeting->get_ref<const std::string&>();
    const std::string& sourceID = source->get_ref<const std::string&>();
    const std::string& kindText = kind->get_ref<const std::string&>();
    // A title hit has the meeting itself as its source, so both ids must agree.
    if (kindText == "TITLE" && sourceID != meetingID) invalidSearchReply();
    // The same meeting, kind and source may occur once per page. Neither a UUID nor a kind
    // contains a colon, so two different hits cannot share a key.
    if (!hitKeys.insert(meetingID + ":" + kindText + ":" + sourceID).second) invalidSearchReply();
    // A grouped page holds at most one hit per meeting; otherwise a meeting may return with
    // another kind or source.
    if (grouped && !meetings.insert(meetingID).second) invalidSearchReply();
    // Filled by position, so the order must follow the fields of SearchResult; swapping two of the
    // strings would still compile. The random id is new on each read, even for the same hit.
    hits.push_back(SearchResult{
        crypto::UUID::random().lowercaseString(), meetingID, kindText, sourceID,
        member(item, "title")->get<std::string>(), member(item, "snippet")->get<std::string>(),
        occurred->is_null() ? std::nullopt
                            : std::optional<std::string>(occurred->get<std::string>()),
        revision, start, end});
  }
  return {std::move(hits), std::move(cursor)};
}

}  // namespace norvale
