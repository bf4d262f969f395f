#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// Whether two values are the same down to their types: nlohmann's `==`
// counts 1 and 1.0 (and 2^53 + 1 and 2^53 as a double) as equal, which is
// wrong for a cache that must never take a changed value for the one it
// kept. Here an integer never equals a double, a signed never an unsigned
// integer, and doubles are equal only bit for bit (0.0 and -0.0 differ).
// Answers false for some values that compare or serialise alike, never true
// for two that differ. Recursion is as deep as the value; stateless.
bool sameJSON(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace norvale
