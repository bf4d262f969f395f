#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bridge/ShellPayload.h"
#include "features/home/rules/NoteSelectionCommands.h"
#include "features/home/rules/SelectedNoteSet.h"

namespace norvale {

// The one multi-note selection of the home screens (meeting list, search
// results, a folder's notes). It is fed the rows the shell shows, hands the
// page an opaque token per row, applies the page's selection commands when
// they echo the current epoch and revision, publishes the "noteSelection"
// slot and freezes the selection for a chat or an organising panel. Selected
// notes are note ids; notes no longer shown stay selected until the list
// (origin) changes or the selection is cleared. Never more than 1000 notes.
// Main thread only.
class SelectedNoteSelection {
 public:
  // A shown row: `rowID` is the list item's id, `meetingID` its note (the
  // same on the meeting list, a search hit's note on the results).
  struct Row {
    std::string rowID;
    std::string meetingID;
    // Nothing unless both are canonical lower-case UUIDs.
    static std::optional<Row> make(std::string rowID, std::string meetingID);
    bool operator==(const Row&) const = default;
  };
  // A row with its instant (seconds since 1970) and the zone its day is read in.
  struct DatedRow {
    Row row;
    std::optional<double> date;
    std::string timezone;
  };
  // A selection as frozen for a chat or panel.
  struct Frozen {
    std::string owner;
    std::string origin;
    SelectedNoteSet notes;
    bool operator==(const Frozen&) const = default;
  };

  SelectedNoteSelection();

  // Newer local days first (day texts compared as text), later instants
  // first within a day (to the millisecond), undated rows last; ties keep
  // the input order.
  static std::vector<Row> homeDisplayOrder(const std::vector<DatedRow>& entries);

  // Feeds the shown list. A new origin starts a new session (new owner, next
  // epoch, nothing selected); changed rows get all-new tokens; a list with a
  // repeated row id has no rows and is not ready. `rowsStamp`, when given,
  // is the caller's promise that rows given with an equal stamp are equal:
  // they are then not compared row by row again (thousands of rows, ten
  // times a second).
  void update(const std::optional<std::string>& origin, const std::vector<Row>& rows, bool ready,
              bool canAsk, bool canSelect, std::string blockedReason,
              std::optional<std::uint64_t> rowsStamp = std::nullopt);
  void invalidate();
  // The slot, or nothing without an origin.
  std::optional<nlohmann::json> snapshot() const;
  // Equal stamps mean equal snapshots; it reads no row, so it is cheap to
  // compare where the snapshot (every row with its token) is not.
  std::string stamp() const;
  // Equal stamps mean equal "visibleRows" (rows, tokens and which are
  // selected); empty without an origin. The slot without them, for a
  // publication that keeps the rows last published.
  std::string rowsStamp() const;
  std::optional<nlohmann::json> snapshotWithoutRows() const;
  // The selection's commands, each applied only when it names the current
  // epoch and revision; true when the selection was replaced.
  // "NOTE_SELECTION_SET", or with `only` "NOTE_SELECTION_SINGLE".
  bool toggle(const NoteSelectionTogglePayload& command, bool only);
  bool selectRange(const NoteSelectionRangePayload& command);
  bool clear(const EpochRevisionPayload& command);
  bool selectVisible(const NoteSelectionVisiblePayload& command);
  // The same by the action's name, for a payload not read yet: nothing
  // unless it reads.
  bool handle(std::string_view action, const nlohmann::json& payload);
  // For OPEN_SELECTED_CHAT: the selection to ask about, when the chat may be
  // asked now.
  std::optional<Frozen> freeze(const EpochRevisionPayload& counters) const;
  // The same for a payload not read yet: nothing unless it reads.
  std::optional<Frozen> freeze(const nlohmann::json& payload) const;
  // For the organising actions (trash, restore, folders).
  std::optional<Frozen> freezeForOrganization(const EpochRevisionPayload& counters) const;
  // The same for a payload not read yet: nothing unless it reads.
  std::optional<Frozen> freezeForOrganization(const nlohmann::json& payload) const;
  // Whether `frozen` still is the live selection of the same session and list.
  bool isCurrent(const Frozen& frozen) const;

  bool isEmpty() const { return selected_.empty(); }
  std::int64_t currentEpoch() const { return epoch_; }
  std::int64_t revision() const { return revision_; }
  bool ready() const { return ready_; }

 private:
  std::optional<Frozen> frozen(const EpochRevisionPayload& counters) const;
  // The row the page's token names.
  std::optional<std::size_t> rowOf(const std::string& token) const;
  // Replaces the selection with what `change` makes of it, when the command
  // at these counters may change it now.
  template <typename Change>
  bool change(std::int64_t epoch, std::int64_t revision, Change change);
  void startSession();

  std::optional<std::string> origin_;
  std::vector<Row> rows_;
  // The stamp of the rows last taken and whether they were unique; none
  // after a new session or rows given without a stamp.
  std::optional<std::uint64_t> rowsStamp_;
  bool rowsUnique_ = true;
  // The token of each row of `rows_`, at the same position.
  std::vector<std::string> tokens_;
  std::set<std::string, std::less<>> selected_;
  std::string owner_;
  std::int64_t epoch_ = 1;
  std::int64_t revision_ = 1;
  // Moves whenever the rows, their tokens or the selected notes change.
  std::uint64_t rowsGeneration_ = 0;
  bool ready_ = false;
  bool allowed_ = false;
  bool editable_ = true;
  std::string message_;
  std::string blockedReason_;
};

}  // namespace norvale
