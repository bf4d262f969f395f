#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// One answer of the editor page to the summary input query: whether its
// input is settled, the local revision it describes, the note revision and
// order version it is based on, and whether it holds meaningful text.
//
// `parse` takes the page's untrusted answer: exactly the keys "state",
// "local_revision", "revision", "order_version" and "meaningful_text";
// "state" one of "READY", "WAIT", "COMPOSING", "BLOCKED", "STALE"; the three
// numbers bounded integers 0 ... 2^53 - 1; "meaningful_text" a genuine
// boolean (0 and 1 are not). Anything else gives nothing. Never throws.
struct SummaryInputState {
  enum class State { ready, wait, composing, blocked, stale };

  State state = State::wait;
  std::int64_t localRevision = 0;
  std::int64_t revision = 0;
  std::int64_t orderVersion = 0;
  bool meaningfulText = false;

  bool operator==(const SummaryInputState&) const = default;

  static std::optional<SummaryInputState> parse(const nlohmann::json& value);
};

}  // namespace norvale
