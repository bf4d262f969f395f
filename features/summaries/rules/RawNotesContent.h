#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// Whether a note's raw notes hold anything worth enhancing: some inline of
// some block has text that is not blank. The generate footer offers
// enhancement only then, and an enhance request is refused when the notes
// it was prepared from have become empty. Pure; any thread.
struct RawNotesContent {
  // `document` is the raw-notes reply: {"blocks": [...]}, each element a
  // block or {"block": block}; a block's "inlines" hold {"text"}.
  static bool meaningful(const nlohmann::json& document);
};

}  // namespace norvale
