/*
 * Reads the draft's epoch and revision from a snapshot, and later weighs that mark against a newer
 * snapshot and the page's receipt.
 */
#include "features/chat/rules/ClosingDraft.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

std::optional<std::int64_t> counter(const nlohmann::json& snapshot, const char* key) {
  return integer(member(snapshot, key), -kMaxSafeInteger, kMaxSafeInteger);
}

}  // namespace

ChatDraftMark chatDraftMark(const nlohmann::json& snapshot) {
  return {counter(snapshot, "epoch"), counter(snapshot, "draftRevision")};
}

bool closingDraftHolds(const nlohmann::json& now, const ChatDraftMark& asked,
                       const ChatNavigationReceipt& receipt) {
  const ChatDraftMark current = chatDraftMark(now);
  // Both epochs must equal the receipt's; a missing one on either side refuses.
  if (!asked.epoch || *asked.epoch != receipt.epoch || current.epoch != receipt.epoch) return false;
  // Without this, two missing revisions would compare equal below and pass as an unmoved draft.
  if (!current.revision) return false;
  if (current.revision == asked.revision) return true;
  const nlohmann::json* draft = member(now, "draft");
  return draft != nullptr && draft->is_string() && draft->get<std::string>() == receipt.text;
}

}  // namespace norvale
