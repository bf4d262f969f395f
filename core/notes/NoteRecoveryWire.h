#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale {

// Format rules of the connection and note recovery notices above the open
// note. So far: the four commands the shell page posts from the notices and
// their payload rules.
//
// Pure functions of their arguments over values parsed by StrictJSON::parse;
// none throws or keeps state. Callable from any thread.
class NoteRecoveryWire {
 public:
  NoteRecoveryWire() = delete;

  // "RETRY_CONNECTION", "RETRY_NOTE_SAVE", "LOAD_LATEST_NOTE",
  // "RETRY_NOTE_INPUT_RELEASE".
  static const std::set<std::string, std::less<>>& actions();

  // True when `payload` fits the rules of the recovery `action`; false for
  // any action outside actions().
  static bool command(std::string_view action, const nlohmann::json& payload);
};

}  // namespace norvale
