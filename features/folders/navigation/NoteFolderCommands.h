#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The payloads of the commands of the panel that adds selected notes to a
// folder, each read whole by its `read` (the rule the bridge admits it by).
// Every one names the panel's epoch and revision, integers from 1. The
// panel's closing, retry and reconcile commands, and its two openings (which
// name the selection's), carry only those: EpochRevisionPayload. Plain
// values; any thread.

// {"epoch", "revision", "mode"}: the panel's mode, "PICKER" or "CREATE".
struct NoteFolderModePayload {
  std::int64_t epoch;
  std::int64_t revision;
  bool create;

  static std::optional<NoteFolderModePayload> read(const nlohmann::json& payload);
};

// {"epoch", "revision", "direction"}: the picker's next or previous page.
struct NoteFolderPagePayload {
  std::int64_t epoch;
  std::int64_t revision;
  bool next;

  static std::optional<NoteFolderPagePayload> read(const nlohmann::json& payload);
};

// {"epoch", "revision", "token"}: the picker's folder choice, by the
// canonical UUID token the panel gave it.
struct NoteFolderChoicePayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string token;

  static std::optional<NoteFolderChoicePayload> read(const nlohmann::json& payload);
};

// {"epoch", "revision", "name"}: a new folder's name, at most 100 scalars,
// one a folder may be saved with.
struct NoteFolderCreatePayload {
  std::int64_t epoch;
  std::int64_t revision;
  std::string name;

  static std::optional<NoteFolderCreatePayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
