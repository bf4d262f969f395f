#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norvale {

// The acceptance rules of the note replies: a loaded meeting and note, the
// edit permission of the access re-check and the title reply. Pure.
struct NoteReplyRules {
  // The effective kind when the loaded reply is the one asked for; none when
  // it is not (the caller fails with its own error).
  static std::optional<std::string> acceptedKind(const nlohmann::json& meeting,
                                                 const nlohmann::json& note, std::string_view id,
                                                 std::string_view workspace,
                                                 std::string_view requestedKind,
                                                 bool implicitEntry);
  enum class Flag { isTrue, isFalse, absent };
  static Flag editNote(const std::optional<nlohmann::json>& meeting);
  // The meeting's "version" within 0 … 2^53 − 1.
  static std::optional<std::int64_t> version(const nlohmann::json& meeting);
  struct Title {
    std::string text;
    std::int64_t version = 0;
    bool operator==(const Title&) const = default;
  };
  enum class TitleReply { ok, invalid, manageForbidden };
  static std::pair<TitleReply, std::optional<Title>> titleReply(const nlohmann::json& reply,
                                                                std::string_view noteID,
                                                                std::string_view workspace);
};

}  // namespace norvale
