/*
 * Builds a citation from the service's JSON and words it for the chat. The constructor checks
 * keys, ids, numbers, state and excerpt in turn, and a broken rule throws through refuse(), so no
 * half-read citation ever exists. label() and displayText() then rely on what it established and
 * check nothing again.
 */
#include "features/folders/files/FolderDocumentCitation.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/session/failures/FolderFilesFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

[[noreturn]] void refuse() {
  throw FolderFilesFailure(FolderFilesFailure::Kind::invalidResponse);
}

std::int64_t bounded(const json* value, std::int64_t minimum, std::int64_t maximum) {
  const std::optional<std::int64_t> number = integer(value, minimum, maximum);
  if (!number) refuse();
  return *number;
}

}  // namespace

FolderDocumentCitation::FolderDocumentCitation(const json& object) {
  // The subscripts further down read a const json, where a missing key is undefined behaviour, so
  // this key check has to stay ahead of them.
  if (!keys(object, {"id", "kind", "document_id", "revision", "generation", "locator", "state",
                     "excerpt"})) {
    refuse();
  }
  if (!oneOf(member(object, "kind"), {"FOLDER_DOCUMENT"})) refuse();
  if (!BridgeValues::uuid(member(object, "id")) ||
      !BridgeValues::uuid(member(object, "document_id")))
    refuse();
  revision_ = bounded(member(object, "revision"), 1, kMaxSafeInteger);
  generation_ = bounded(member(object, "generation"), 1, kMaxSafeInteger);
  const json& locator = object["locator"];
  if (!locator.is_object() || !keys(locator, {"page", "char_start", "char_end"})) refuse();
  if (!locator["page"].is_null()) page_ = bounded(member(locator, "page"), 1, 300);
  start_ = bounded(member(locator, "char_start"), 0, kMaxSafeInteger);
  end_ = bounded(member(locator, "char_end"), 0, kMaxSafeInteger);
  // Equal ends pass as an empty range: 5 to 5 is accepted, 5 to 4 refused.
  if (end_ < start_) refuse();
  const json* state = member(object, "state");
  const std::optional<FolderCitationState> read =
      state && state->is_string()
          ? folderCitationStateFromWire(state->get_ref<const std::string&>())
          : std::nullopt;
  if (!read) refuse();
  const json& excerpt = object["excerpt"];
  if (!excerpt.is_null() && !FolderFilesWire::text(&excerpt, 4000)) refuse();
  state_ = *read;
  // Ties the excerpt to the state in both directions: "SOURCE_DELETED" with a text is refused, and
  // so is "STALE" with null. displayText() depends on it.
  if ((state_ == FolderCitationState::sourceDeleted) != excerpt.is_null()) refuse();
  id_ = object["id"].get<std::string>();
  document_ = object["document_id"].get<std::string>();
  if (excerpt.is_string()) excerpt_ = excerpt.get<std::string>();
}

std::string FolderDocumentCitation::label() const {
  std::string text = "資料の参照元";
  if (page_) text += " · " + std::to_string(*page_) + "ページ";
  if (state_ == FolderCitationState::stale) text += " · 更新前の版";
  if (state_ == FolderCitationState::sourceDeleted) text += " · 削除済み";
  return text;
}

std::string FolderDocumentCitation::displayText() const {
  if (state_ == FolderCitationState::sourceDeleted)
    return "この資料は削除されたため、内容を表示できません。";
  if (state_ == FolderCitationState::stale)
    return "資料は更新されています。以下は回答時の版です。\n\n" + *excerpt_;
  // Dereferenced unchecked: the constructor lets only a deleted source go without an excerpt, and
  // that state has returned above.
  return *excerpt_;
}

}  // namespace norvale
