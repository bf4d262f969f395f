#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// What the note tells the user once a recording started from a
// meeting-activity notice has settled: whether the notice ran out while the
// start was checked, or the note's input changed under it. Pure: the owner
// gathers the inputs on the main thread.
struct AcceptedStartSettlement {
  // The open editor's input as the start left it.
  struct Editor {
    bool pendingChatUndo = false;
    bool draft = false;
    std::optional<std::int64_t> initialAdmissionRevision;
    std::int64_t latestDraftRevision = 0;
  };
  struct Outcome {
    // The status line's text; none: nothing is said.
    std::optional<std::string> message;
  };

  static constexpr std::uint64_t kLimitNanoseconds = 30'000'000'000;

  // None while the flow is still getting there: busy, or in a capture state
  // that is not settled (idle counts only once the start went through
  // busy: the flow is idle before the start reaches it too). `now` and
  // `created` are the same monotonic clock's nanoseconds.
  static std::optional<Outcome> settle(const nlohmann::json& snapshot, bool startUnderway,
                                       std::uint64_t now, std::uint64_t created,
                                       const std::optional<Editor>& editor);
};

}  // namespace norvale
