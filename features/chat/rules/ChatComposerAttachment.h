#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// One file in the chat composer: its local id (lower-case UUID text), the
// picked name, whether it is an image, where its upload stands with the line
// shown beside it, and what the service reported of it once it was
// registered. A plain value.
struct ChatComposerAttachment {
  enum class Kind { file, image };
  enum class State { uploading, ready, failed };
  // The names the chat page shows: "FILE" or "IMAGE"; "UPLOADING", "READY"
  // or "FAILED".
  static std::string_view wireName(Kind kind);
  static std::string_view wireName(State state);

  std::string id;
  std::string name;
  Kind kind = Kind::file;
  State state = State::uploading;
  std::string status;
  std::optional<std::string> serverID;
  std::optional<std::int64_t> version;
  std::int64_t byteCount = 0;
  bool operator==(const ChatComposerAttachment&) const = default;

  // The outcome of the service's check: "AVAILABLE" makes it ready, any other
  // state unusable. Only the version, state and status change.
  void applyCompletion(const std::string& completedState, std::int64_t completedVersion);
};

}  // namespace norvale
