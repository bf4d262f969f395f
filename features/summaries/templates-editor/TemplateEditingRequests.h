#pragma once

#include <cstddef>
#include <string_view>

namespace norvale {

// Where template edits are sent, and the largest body one of them may carry:
// the editor builds its requests and the draft records check theirs by these.
inline constexpr std::string_view kTemplateEditingPath = "/v1/templates-recipes";
inline constexpr std::size_t kTemplateRequestBodyLimit = 524288;

}  // namespace norvale
