#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "features/chat/rules/ChatNavigationReceipt.h"

namespace norvale {

// The chat's draft counters as a close found them, before it asked the page
// to settle its input.
struct ChatDraftMark {
  std::optional<std::int64_t> epoch;
  std::optional<std::int64_t> revision;
};

ChatDraftMark chatDraftMark(const nlohmann::json& snapshot);

// Whether a close may keep the page's receipt as the chat's draft: the page
// answered under the epoch the close began in, the chat is still in it, and
// nothing moved the draft since the close asked but the page's own last
// typing. Settling sends what the page held just before it answers (typing
// younger than the page's short draft delay), so a draft that moved then
// reads the receipt's text; one that reads anything else changed meanwhile.
bool closingDraftHolds(const nlohmann::json& now, const ChatDraftMark& asked,
                       const ChatNavigationReceipt& receipt);

}  // namespace norvale
