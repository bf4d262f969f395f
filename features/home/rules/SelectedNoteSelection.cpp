/*
 * Keeps which notes are selected in the shown list and decides whether a command from the page may
 * change them. update() takes in the rows, gives each a random token and moves the counters; the
 * page sends a token back with the epoch and revision it saw, and handle() reads that payload and
 * passes it to a command that runs through change(). Commands name rows by token, but the
 * selection holds note ids, so it outlives a change of rows. The freeze methods copy the selection
 * out, and isCurrent() later compares such a copy with the live one.
 */
#include "features/home/rules/SelectedNoteSelection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/home/rules/HomeDisplayOrder.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Stays in message_ until a command is applied or a new session starts.
constexpr char kTooMany[] =
    "選択できるノートは1000件までです。選択を減らしてください。（確認コード: "
    "CHAT_SCOPE_TOO_LARGE）";

std::string randomToken() {
  return crypto::UUID::random().lowercaseString();
}

bool canonical(const std::string& text) {
  const json value = text;
  return BridgeValues::uuid(&value);
}

}  // namespace

std::optional<SelectedNoteSelection::Row> SelectedNoteSelection::Row::make(std::string rowID,
                                                                           std::string meetingID) {
  if (!canonical(rowID) || !canonical(meetingID)) return std::nullopt;
  return Row{std::move(rowID), std::move(meetingID)};
}

SelectedNoteSelection::SelectedNoteSelection() : owner_(randomToken()) {}

std::vector<SelectedNoteSelection::Row> SelectedNoteSelection::homeDisplayOrder(
    const std::vector<DatedRow>& entries) {
  HomeDisplayOrder order;
  order.append(entries);
  return order.rows();
}

// Epoch and revision go on counting rather than starting over, so a command made for the old list
// can't match the new one. Dropping rowsStamp_ makes the next update look at its rows even under
// the stamp used last. ready_ and allowed_ are left to the caller.
void SelectedNoteSelection::startSession() {
  owner_ = randomToken();
  ++epoch_;
  selected_.clear();
  rows_.clear();
  rowsStamp_.reset();
  tokens_.clear();
  message_.clear();
  ++revision_;
  ++rowsGeneration_;
}

void SelectedNoteSelection::update(const std::optional<std::string>& origin,
                                   const std::vector<Row>& rows, bool ready, bool canAsk,
                                   bool canSelect, std::string blockedReason,
                                   std::optional<std::uint64_t> rowsStamp) {
  if (!origin && !origin_) {
    ready_ = false;
    allowed_ = false;
    return;
  }
  if (origin != origin_) {
    origin_ = origin;
    startSession();
    if (!origin_) {
      ready_ = false;
      allowed_ = false;
      return;
    }
  }
  // The rows kept were unique when taken; the same rows again (every
  // publication, ten a second) need no second look.
  bool unique = true;
  // The first test matters: two missing stamps compare equal, and without it rows given unstamped
  // twice in a row would count as unchanged.
  if (rowsStamp && rowsStamp == rowsStamp_) {
    unique = rowsUnique_;
  } else if (rows != rows_) {
    // The views point into `rows`, which outlives this set. Note ids may repeat among the rows;
    // row ids may not.
    std::unordered_set<std::string_view> distinct;
    distinct.reserve(rows.size());
    for (const Row& row : rows) distinct.insert(row.rowID);
    unique = distinct.size() == rows.size();
    // The effective rows (none with a repeated id) differ from those kept
    // unless both are empty: the given rows were just found to differ. The
    // kept rows are assigned over rather than rebuilt, so a list grown by a
    // page reuses the storage of the rows it already had.
    if (unique || !rows_.empty()) {
      if (unique)
        rows_ = rows;
      else
        rows_.clear();
      // Every row gets a new token, also a row shown before: one read of the
      // random source for all of them.
      tokens_.clear();
      tokens_.reserve(rows_.size());
      for (const crypto::UUID& token : crypto::UUID::randomBatch(rows_.size()))
        tokens_.push_back(token.lowercaseString());
      // The old tokens are gone, so a command built on them must fail by its counters as well.
      ++revision_;
      ++rowsGeneration_;
    }
  }
  rowsStamp_ = rowsStamp;
  rowsUnique_ = unique;
  // Readiness counts in the revision. For a first list that is ready and has rows, the revision
  // goes from 1 to 2 with the session, to 3 with the rows and to 4 here.
  const bool nowReady = ready && unique;
  if (nowReady != ready_) {
    ready_ = nowReady;
    ++revision_;
  }
  // These three move no counter, so commands under way stay valid; stamp() picks up what they
  // change in the slot.
  allowed_ = canAsk;
  editable_ = canSelect;
  blockedReason_ = std::move(blockedReason);
}

void SelectedNoteSelection::invalidate() {
  if (origin_) {
    origin_.reset();
    startSession();
  }
  ready_ = false;
  allowed_ = false;
}

std::optional<json> SelectedNoteSelection::snapshot() const {
  std::optional<json> slot = snapshotWithoutRows();
  if (!slot) return std::nullopt;
  json rows = json::array();
  rows.get_ref<json::array_t&>().reserve(std::min(rows_.size(), tokens_.size()));
  // Thousands of rows on every change of a long list: each row's members
  // are put in place directly, in their sorted order, rather than through
  // an initializer list that builds and copies every value twice.
  for (std::size_t i = 0; i < rows_.size() && i < tokens_.size(); ++i) {
    json::object_t row;
    // The end hints fit only while the keys ascend: rowId, selected, token. Selection is looked up
    // by note, so two rows of one note show the same state.
    auto at = row.emplace_hint(row.end(), "rowId", rows_[i].rowID);
    at = row.emplace_hint(std::next(at), "selected", selected_.contains(rows_[i].meetingID));
    row.emplace_hint(std::next(at), "token", tokens_[i]);
    rows.get_ref<json::array_t&>().emplace_back(std::move(row));
  }
  (*slot)["visibleRows"] = std::move(rows);
  return slot;
}

std::string SelectedNoteSelection::rowsStamp() const {
  if (!origin_) return {};
  // The owner is needed because another selection object counts its generations from 0 as well.
  return owner_ + "|" + std::to_string(rowsGeneration_);
}

std::optional<json> SelectedNoteSelection::snapshotWithoutRows() const {
  if (!origin_) return std::nullopt;
  std::string message = message_;
  if (message.empty() && !selected_.empty() && !allowed_) message = blockedReason_;
  return json{{"epoch", epoch_},
              {"revision", revision_},
              {"count", static_cast<std::int64_t>(selected_.size())},
              {"maximum", static_cast<std::int64_t>(SelectedNoteSet::maximum)},
              {"message", std::move(message)},
              {"canAsk", ready_ && allowed_ && !selected_.empty()}};
}

std::string SelectedNoteSelection::stamp() const {
  // New rows, tokens or selected notes always come with a new epoch or
  // revision; the message and canAsk are read as the snapshot reads them.
  if (!origin_) return {};
  std::string message = message_;
  if (message.empty() && !selected_.empty() && !allowed_) message = blockedReason_;
  const bool canAsk = ready_ && allowed_ && !selected_.empty();
  // The message goes last because it is free text and may hold a bar itself. Epoch 2, revision 5,
  // one note, askable and no message give 2|5|1|1| with nothing after the last bar.
  return std::to_string(epoch_) + "|" + std::to_string(revision_) + "|" +
         std::to_string(selected_.size()) + "|" + (canAsk ? "1" : "0") + "|" + message;
}

std::optional<std::size_t> SelectedNoteSelection::rowOf(const std::string& token) const {
  for (std::size_t i = 0; i < rows_.size() && i < tokens_.size(); ++i)
    if (tokens_[i] == token) return i;
  return std::nullopt;
}

// Works on a copy, so a refusal leaves the live set as it was. An applied command moves the
// revision even if the set comes out the same, so a second command with the same counters is
// refused.
template <typename Change>
bool SelectedNoteSelection::change(std::int64_t epoch, std::int64_t revision, Change change) {
  if (!origin_ || !ready_ || !editable_) return false;
  if (epoch != epoch_ || revision != revision_) return false;
  std::set<std::string, std::less<>> next = selected_;
  if (!change(next)) return false;
  // Exactly 1000 notes pass. Beyond that the whole change is dropped, not cut to size, and the
  // revision moves although the result is false, because the message is part of the slot.
  if (next.size() > SelectedNoteSet::maximum) {
    message_ = kTooMany;
    ++revision_;
    return false;
  }
  selected_ = std::move(next);
  message_.clear();
  ++revision_;
  ++rowsGeneration_;
  return true;
}

bool SelectedNoteSelection::toggle(const NoteSelectionTogglePayload& command, bool only) {
  return change(command.epoch, command.revision, [&](std::set<std::string, std::less<>>& next) {
    const auto index = rowOf(command.token);
    if (!index) return false;
    const std::string& note = rows_[*index].meetingID;
    // Cleared before the insert, so this one note is left, or none when the command deselects.
    if (only) next.clear();
    if (command.selected) {
      next.insert(note);
    } else {
      next.erase(note);
    }
    return true;
  });
}

bool SelectedNoteSelection::selectRange(const NoteSelectionRangePayload& command) {
  return change(command.epoch, command.revision, [&](std::set<std::string, std::less<>>& next) {
    const auto to = rowOf(command.token);
    const auto from = rowOf(command.anchorToken);
    if (!to || !from) return false;
    // The range replaces the selection, notes not shown included. Either end may come first:
    // anchor 5 and token 2 select rows 2 to 5.
    next.clear();
    for (std::size_t i = std::min(*to, *from); i <= std::max(*to, *from); ++i)
      next.insert(rows_[i].meetingID);
    return true;
  });
}

bool SelectedNoteSelection::clear(const EpochRevisionPayload& command) {
  return change(command.epoch, command.revision, [](std::set<std::string, std::less<>>& next) {
    next.clear();
    return true;
  });
}

// Touches the shown notes alone; the others stay selected until clear() or a new session.
bool SelectedNoteSelection::selectVisible(const NoteSelectionVisiblePayload& command) {
  return change(command.epoch, command.revision, [&](std::set<std::string, std::less<>>& next) {
    for (const Row& row : rows_) {
      if (command.selected) {
        next.insert(row.meetingID);
      } else {
        next.erase(row.meetingID);
      }
    }
    return true;
  });
}

bool SelectedNoteSelection::handle(std::string_view action, const json& payload) {
  if (action == "NOTE_SELECTION_SET" || action == "NOTE_SELECTION_SINGLE") {
    const auto command = NoteSelectionTogglePayload::read(payload);
    return command && toggle(*command, action == "NOTE_SELECTION_SINGLE");
  }
  if (action == "NOTE_SELECTION_RANGE") {
    const auto command = NoteSelectionRangePayload::read(payload);
    return command && selectRange(*command);
  }
  if (action == "NOTE_SELECTION_CLEAR") {
    const auto command = EpochRevisionPayload::read(payload);
    return command && clear(*command);
  }
  if (action == "NOTE_SELECTION_VISIBLE") {
    const auto command = NoteSelectionVisiblePayload::read(payload);
    return command && selectVisible(*command);
  }
  return false;
}

std::optional<SelectedNoteSelection::Frozen> SelectedNoteSelection::frozen(
    const EpochRevisionPayload& counters) const {
  if (counters.epoch != epoch_ || counters.revision != revision_ || !origin_) return std::nullopt;
  // An empty selection makes no set, so there is nothing to freeze.
  auto notes = SelectedNoteSet::make({selected_.begin(), selected_.end()});
  if (!notes) return std::nullopt;
  return Frozen{owner_, *origin_, std::move(*notes)};
}

std::optional<SelectedNoteSelection::Frozen> SelectedNoteSelection::freeze(
    const EpochRevisionPayload& counters) const {
  // Asking needs allowed_, organising needs editable_: a list may grant one without the other.
  if (!ready_ || !allowed_) return std::nullopt;
  return frozen(counters);
}

std::optional<SelectedNoteSelection::Frozen> SelectedNoteSelection::freeze(
    const json& payload) const {
  const std::optional<EpochRevisionPayload> counters = EpochRevisionPayload::read(payload);
  if (!counters) return std::nullopt;
  return freeze(*counters);
}

std::optional<SelectedNoteSelection::Frozen> SelectedNoteSelection::freezeForOrganization(
    const EpochRevisionPayload& counters) const {
  if (!ready_ || !editable_) return std::nullopt;
  return frozen(counters);
}

std::optional<SelectedNoteSelection::Frozen> SelectedNoteSelection::freezeForOrganization(
    const json& payload) const {
  const std::optional<EpochRevisionPayload> counters = EpochRevisionPayload::read(payload);
  if (!counters) return std::nullopt;
  return freezeForOrganization(*counters);
}

// Counters are not compared, so new rows, or a note selected and deselected again, leave a frozen
// copy current. The owner catches a list that was left and opened again under the same origin.
bool SelectedNoteSelection::isCurrent(const Frozen& frozen) const {
  if (!origin_ || *origin_ != frozen.origin || owner_ != frozen.owner) return false;
  // `selected_` is an ordered set: its ids are already ascending.
  return std::equal(frozen.notes.ids().begin(), frozen.notes.ids().end(), selected_.begin(),
                    selected_.end());
}

}  // namespace norvale
