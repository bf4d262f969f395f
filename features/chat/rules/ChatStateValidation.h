#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

namespace norvale {

// The chat pane's check of every state before the page receives it: exactly
// the 22 keys (and the 8 optional ones), each of its type and bound, unique
// ids in every list, messages whose folder and rewrite fields fit the
// chat's scope, no contradicting flags, and at most 2 MiB as canonical
// JSON. Throws BridgeFailure(badFrame) at the first broken rule; the state
// is never changed. A note rewrite projection other than the hidden one is
// refused: this build shows no rewrite in the chat. Any thread.
void validateChatState(const nlohmann::json& state);

// The state's scope as (kind, count): ("NOTE", 1) for a note chat and
// ("WORKSPACE", 0) for the home chat when the state carries no
// "scopeContext"; throws BridgeFailure(badFrame) when it carries one that
// is malformed or contradicts "scopeKind".
std::pair<std::string, std::int64_t> chatScopeContext(const nlohmann::json& state);

}  // namespace norvale
