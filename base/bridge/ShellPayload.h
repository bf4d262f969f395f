#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// A shell command's payload read into a struct of its own. `read` is the
// action's whole payload rule: the bridge refuses a payload it gives nothing
// for, and the handler gets the members checked and typed, never the JSON.
template <typename Payload>
concept ShellPayload = requires(const nlohmann::json& payload) {
  { Payload::read(payload) } -> std::same_as<std::optional<Payload>>;
};

// The identity of a payload struct, kept on the action's row so that the
// handler bound to it is checked to take the struct the row reads.
using PayloadType = const void*;

template <ShellPayload Payload>
PayloadType payloadTypeOf() {
  static const char tag = 0;
  return &tag;
}

// The payload of the actions that carry nothing: exactly {}.
struct NoPayload {
  static std::optional<NoPayload> read(const nlohmann::json& payload);
};

// {"id": a canonical lower-case UUID}: the item a command names.
struct IDPayload {
  std::string id;

  static std::optional<IDPayload> read(const nlohmann::json& payload);
};

// {"epoch": an integer from 1}: the epoch of the notice or panel a command
// answers, so an answer to one shown before is told apart.
struct EpochPayload {
  std::int64_t epoch;

  static std::optional<EpochPayload> read(const nlohmann::json& payload);
};

// {"epoch", "revision"}: integers from 1, the epoch and revision of the
// selection or panel a command acts on, so a command posted against a state
// since replaced is told apart.
struct EpochRevisionPayload {
  std::int64_t epoch;
  std::int64_t revision;

  static std::optional<EpochRevisionPayload> read(const nlohmann::json& payload);
};

// {"enabled": a boolean}: a switch turned on or off.
struct EnabledPayload {
  bool enabled = false;

  static std::optional<EnabledPayload> read(const nlohmann::json& payload);
};

}  // namespace norvale
