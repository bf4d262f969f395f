#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// The payloads of the open note's shell commands, each read whole by its
// `read` (the rule the bridge admits it by). Plain values; any thread.

// {"operation", "epoch"}: a notice's answer about one save or input
// release: the operation's canonical UUID and the notice's epoch from 1.
struct NoteOperationPayload {
  std::string operation;
  std::int64_t epoch;

  static std::optional<NoteOperationPayload> read(const nlohmann::json& payload);
};

// {"kind"}: the side of the note to show, "RAW" or "ENHANCED".
struct NoteKindPayload {
  bool raw;

  static std::optional<NoteKindPayload> read(const nlohmann::json& payload);
};

// {"token", "title", "revision", "version", "flush"}: a title typed into the
// note's title field. The token is the field's canonical UUID, the title at
// most 500 scalars (may be empty), revision and version counted from 1.
struct DraftNoteTitlePayload {
  std::string token;
  std::string title;
  std::int64_t revision;
  std::int64_t version;
  bool flush;

  static std::optional<DraftNoteTitlePayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
