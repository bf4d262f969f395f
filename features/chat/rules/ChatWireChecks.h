#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>

namespace norvale {

// The small value checks the chat's wire rules share, over values that came
// from the page or the service. Null stands for an absent value. Stateless;
// any thread.

// A text of at most `limit` Unicode scalars without U+0000 (empty passes).
bool chatText(const nlohmann::json* value, std::size_t limit);
// A UUID in its canonical lower-case text.
bool chatUUID(const nlohmann::json* value);
// 1 to 200 bytes of ASCII letters, digits and . _ : - /, starting with a
// letter or digit.
bool validChatModelIdentifier(const nlohmann::json* value);
// A JSON boolean (never the numbers 0 and 1).
bool chatBool(const nlohmann::json* value);

}  // namespace norvale
