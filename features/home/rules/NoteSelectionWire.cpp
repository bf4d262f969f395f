/*
 * Decides whether selection commands and the published selection slot have the agreed form.
 * Commands are judged by the same reads that later yield their members, so admission and reading
 * cannot disagree. A slot is checked in two steps, first everything beside the rows, then the rows
 * against the ids on screen; the first step can also run alone when the rows are unchanged.
 */
#include "features/home/rules/NoteSelectionWire.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

#include "base/bridge/ShellPayload.h"
#include "base/json/BridgeValues.h"
#include "features/home/rules/NoteSelectionCommands.h"
#include "features/home/rules/SelectedNoteSet.h"

namespace norvale {

const std::set<std::string, std::less<>>& NoteSelectionWire::actions() {
  static const std::set<std::string, std::less<>> set = {
      "NOTE_SELECTION_SET",   "NOTE_SELECTION_SINGLE",  "NOTE_SELECTION_RANGE",
      "NOTE_SELECTION_CLEAR", "NOTE_SELECTION_VISIBLE", "OPEN_SELECTED_CHAT"};
  return set;
}

bool NoteSelectionWire::command(std::string_view action, const nlohmann::json& payload) {
  // Refuses unknown names up front, because the last return takes whatever is left: without this
  // line "NOTE_SELECTION_ALL" with good counters would be accepted there.
  if (!actions().contains(action)) return false;
  if (action == "NOTE_SELECTION_SET" || action == "NOTE_SELECTION_SINGLE")
    return NoteSelectionTogglePayload::read(payload).has_value();
  if (action == "NOTE_SELECTION_RANGE") return NoteSelectionRangePayload::read(payload).has_value();
  if (action == "NOTE_SELECTION_VISIBLE")
    return NoteSelectionVisiblePayload::read(payload).has_value();
  return EpochRevisionPayload::read(payload).has_value();
}

namespace {

// Everything but the rows themselves.
bool headAccepted(const nlohmann::json& value) {
  // Comes first: the later lines dereference "canAsk" and "visibleRows" on the strength of the
  // keys being present.
  if (!keys(value, {"epoch", "revision", "count", "maximum", "visibleRows", "message", "canAsk"}))
    return false;
  const auto at = [&](std::string_view key) { return member(value, key); };
  if (!BridgeValues::number(at("epoch"), 1) || !BridgeValues::number(at("revision"), 1))
    return false;
  const auto count = integer(at("count"), 0, kMaxSafeInteger);
  if (!count || *count > static_cast<std::int64_t>(SelectedNoteSet::maximum)) return false;
  const auto maximum = integer(at("maximum"), 0, kMaxSafeInteger);
  if (!maximum || *maximum != static_cast<std::int64_t>(SelectedNoteSet::maximum)) return false;
  if (!BridgeValues::text(at("message"), 500, true)) return false;
  if (!BridgeValues::boolean(at("canAsk"))) return false;
  const nlohmann::json* canAsk = at("canAsk");
  // Asking needs a note to ask about, so canAsk with a count of 0 is refused.
  if (canAsk->get<bool>() && *count < 1) return false;
  return at("visibleRows")->is_array();
}

// One body for the three set types the overloads take; `contains` is given a std::string, which
// works with and without a transparent comparator.
template <typename RowIDs>
bool selectionState(const nlohmann::json& value, const RowIDs& rowIDs) {
  if (!headAccepted(value)) return false;
  const auto count = integer(member(value, "count"), 0, kMaxSafeInteger);
  const nlohmann::json& rows = *member(value, "visibleRows");
  // Checked on every published change of a list thousands of rows long:
  // views into the rows, no copies. Every shown row is one of `rowIDs`, so
  // as many distinct shown rows as there are ids means all of them.
  std::unordered_set<std::string_view> shown;
  std::unordered_set<std::string_view> tokens;
  shown.reserve(rows.size());
  tokens.reserve(rows.size());
  for (const nlohmann::json& row : rows) {
    // Exactly its three members, read in their (sorted) order rather than
    // looked up one by one.
    const auto* members = row.get_ptr<const nlohmann::json::object_t*>();
    // The size check also bounds the iterator: `next` is called at most three times, so it does
    // not read past the end.
    if (members == nullptr || members->size() != 3) return false;
    auto at = members->begin();
    const auto next = [&at](std::string_view name) -> const nlohmann::json* {
      // On a mismatch the iterator stays put and the chain below stops. A row with "section" in
      // place of "selected" still has three members but fails here at the second.
      if (at->first != name) return nullptr;
      return &(at++)->second;
    };
    const nlohmann::json* rowID = next("rowId");
    const nlohmann::json* selected = rowID ? next("selected") : nullptr;
    const nlohmann::json* token = selected ? next("token") : nullptr;
    if (!token || !BridgeValues::uuid(rowID) || !BridgeValues::uuid(token) ||
        !BridgeValues::boolean(selected))
      return false;
    const std::string& id = rowID->get_ref<const std::string&>();
    if (!rowIDs.contains(id)) return false;
    // Only this direction is checked. A count above the number of selected rows shown is accepted,
    // such as 3 with none selected.
    if (*count == 0 && selected->get<bool>()) return false;
    shown.insert(id);
    tokens.insert(token->get_ref<const std::string&>());
  }
  // Sets drop repeats, so sizes tell. With ids a and b, rows a, b, a give 2 shown against 3 rows;
  // row a alone gives 1 against 2 ids; a shared token gives 1 token against 2 rows.
  return shown.size() == rowIDs.size() && shown.size() == rows.size() &&
         tokens.size() == shown.size();
}

}  // namespace

bool NoteSelectionWire::state(const nlohmann::json& value,
                              const std::set<std::string, std::less<>>& rowIDs) {
  return selectionState(value, rowIDs);
}

bool NoteSelectionWire::state(const nlohmann::json& value, const std::set<std::string>& rowIDs) {
  return selectionState(value, rowIDs);
}

bool NoteSelectionWire::state(const nlohmann::json& value,
                              const std::unordered_set<std::string>& rowIDs) {
  return selectionState(value, rowIDs);
}

bool NoteSelectionWire::head(const nlohmann::json& value, bool anyRowSelected) {
  if (!headAccepted(value)) return false;
  const auto count = integer(member(value, "count"), 0, kMaxSafeInteger);
  // The caller's word replaces the per-row check of `selectionState`.
  return !(*count == 0 && anyRowSelected);
}

}  // namespace norvale
