/*
 * Runs the entry fetch as one coroutine in which each reply is checked before the next request
 * goes out, so a bad meeting record costs no note request. After each await staleness is tested
 * ahead of validation, so an outdated reply ends as Superseded even when it is malformed. Both
 * notes pass through the same content check, which turns a parsing error into the one Failure.
 */
#include "features/notes/document/rules/ImplicitNoteEntryLoader.h"

#include <exception>
#include <utility>

#include "base/json/BridgeValues.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "features/session/http/ServicePath.h"

namespace norvale {

namespace {

using nlohmann::json;

[[noreturn]] void invalid() {
  throw ImplicitNoteEntryLoader::Failure(ImplicitNoteEntryLoader::Failure::Kind::invalidResponse);
}

bool meaningfulOrInvalid(const json& note, std::string_view meetingID, std::string_view kind) {
  try {
    return CanonicalNoteContent::meaningful(note, meetingID, kind);
  } catch (const std::exception&) {
    invalid();
  }
}

}  // namespace

std::string_view ImplicitNoteEntryLoader::Failure::code() const {
  return "INVALID_RESPONSE";
}

const char* ImplicitNoteEntryLoader::Failure::what() const noexcept {
  return "INVALID_RESPONSE";
}

Task<AuthoritativeNoteLoader::Result> ImplicitNoteEntryLoader::fetch(
    std::string meetingID, FetchMeeting meeting, FetchNote note, std::function<bool()> isCurrent,
    std::function<bool()> hasDraft) {
  if (!isCurrent()) co_return AuthoritativeNoteLoader::Superseded{};
  json record = co_await meeting();
  if (!isCurrent()) co_return AuthoritativeNoteLoader::Superseded{};

  // Checked only here, so a call that is already stale ends as Superseded even with a malformed
  // ID.
  if (!ServicePath::canonicalID(meetingID)) invalid();
  const json* id = member(record, "id");
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != meetingID) {
    invalid();
  }
  const json* access = member(record, "effective_access");
  const json* rawRead =
      access != nullptr && access->is_object() ? member(*access, "raw_read") : nullptr;
  // The number 1 is refused, not read as true; the get<bool>() further down relies on this check.
  if (rawRead == nullptr || !rawRead->is_boolean()) invalid();

  json chosen = co_await note("ENHANCED");
  if (!isCurrent()) co_return AuthoritativeNoteLoader::Superseded{};
  const bool enhancedMeaningful = meaningfulOrInvalid(chosen, meetingID, "ENHANCED");

  if (!enhancedMeaningful && rawRead->get<bool>()) {
    json raw = co_await note("RAW");
    if (!isCurrent()) co_return AuthoritativeNoteLoader::Superseded{};
    // A RAW note without content leaves `chosen` on the ENHANCED note, so an empty note can still
    // be loaded.
    if (meaningfulOrInvalid(raw, meetingID, "RAW")) chosen = std::move(raw);
  }

  if (hasDraft()) co_return AuthoritativeNoteLoader::DraftPreserved{};
  co_return AuthoritativeNoteLoader::Loaded{std::move(record), std::move(chosen)};
}

}  // namespace norvale
