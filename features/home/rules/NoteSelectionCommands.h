#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The payloads of the multi-note selection's commands, each read whole by
// its `read` (the rule the bridge admits it by; whether its tokens and
// counters are current is the selection's to say). Every one names the
// selection's epoch and revision, integers from 1; the clearing and the
// selected chat's opening carry only those: EpochRevisionPayload. Plain
// values; any thread.

// {"epoch", "revision", "token", "selected"}: one row, by the canonical
// UUID token the selection gave it, selected or not.
struct NoteSelectionTogglePayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string token;
  bool selected;

  static std::optional<NoteSelectionTogglePayload> read(const nlohmann::json& payload);
};

// {"epoch", "revision", "anchorToken", "token"}: the rows from the anchor's
// to the token's, both canonical UUID tokens.
struct NoteSelectionRangePayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string anchorToken;
  std::string token;

  static std::optional<NoteSelectionRangePayload> read(const nlohmann::json& payload);
};

// {"epoch", "revision", "selected"}: every shown row, selected or not.
struct NoteSelectionVisiblePayload {
  std::int64_t epoch;
  std::int64_t revision;
  bool selected;

  static std::optional<NoteSelectionVisiblePayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
