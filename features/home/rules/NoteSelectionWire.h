#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

namespace norvale {

// Format rules of the multi-note selection of the home, search and folder
// lists: its action set, the payload rules of its commands and the rule of
// its "noteSelection" state slot.
//
// Pure functions over values parsed by StrictJSON::parse; none throws or
// keeps state. Callable from any thread.
class NoteSelectionWire {
 public:
  NoteSelectionWire() = delete;

  // "NOTE_SELECTION_SET", "NOTE_SELECTION_SINGLE", "NOTE_SELECTION_RANGE",
  // "NOTE_SELECTION_CLEAR", "NOTE_SELECTION_VISIBLE", "OPEN_SELECTED_CHAT".
  static const std::set<std::string, std::less<>>& actions();

  // True when `payload` fits `action`'s rules; says nothing about whether
  // its tokens and counters are current. False outside actions().
  static bool command(std::string_view action, const nlohmann::json& payload);

  // True when `value` is a selection slot whose rows are exactly the rows
  // `rowIDs` the same state shows, each once with a distinct token, and
  // whose counters, count, maximum, message and canAsk are in range.
  static bool state(const nlohmann::json& value, const std::set<std::string, std::less<>>& rowIDs);
  // The same over the shell host's set of row ids, read where it is: a copy
  // of thousands of ids for each published change cost more than the check.
  static bool state(const nlohmann::json& value, const std::set<std::string>& rowIDs);
  static bool state(const nlohmann::json& value, const std::unordered_set<std::string>& rowIDs);
  // The same without reading the rows, for a slot whose rows were accepted
  // before and are unchanged (only its counters or readiness moved): true
  // when the rest is in range and, with `anyRowSelected`, the count is not 0.
  static bool head(const nlohmann::json& value, bool anyRowSelected);
};

}  // namespace norvale
