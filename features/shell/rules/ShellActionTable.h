#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "base/bridge/ShellPayload.h"

namespace norvale {

// Where in the dispatch order an action's own clause sits. The numbers are
// the positions of the dispatch steps; the steps that are not clauses of an
// action (guides, staleness, panels, availability, locks, gates) are frame
// steps of ShellDispatcher.
enum class DispatchStep : std::uint8_t {
  localBackend = 12,
  recovery = 13,
  settingsOpenClose = 15,
  beforeSignedInGate = 17,
  setRouting = 19,
  named = 20,
  other = 21,
};

// The subsystem that owns an action's behaviour.
enum class Feature {
  lifecycle,
  startup,
  reachability,
  account,
  noteDocuments,
  noteEditor,
  controlCursors,
  recording,
  summaries,
  homeList,
  chat,
  folders,
  folderNavigation,
  folderDocuments,
  recipes,
  recipeEditors,
  calendar,
  meetingActivity,
  sharing,
  settings,
  localBackend,
  audioSpool,
};

// The owner's name as a log line says it: "account and login", "note
// documents", "the home list and search", ...
std::string_view featureName(Feature feature);

// How a row is handled: by a bound handler, or by the publication alone (the
// action has no clause of its own).
enum class RowKind { real, publishOnly };

// What the dispatch frame asks of an action beyond its own clause: each
// frame step that treats some actions apart reads one of these from the
// action's row, so an action's place in every list is written on its row.
enum class Trait : std::uint8_t {
  // A layout report: exempt from the activity-start withdrawal, the open
  // panels and the folders locks.
  chatLayout = 1 << 0,
  // Answered by the audio window's close notice while that applies.
  audioCloseNotice = 1 << 1,
  // Acts while the settings view is open.
  whileSettingsOpen = 1 << 2,
  // Opens a folder: runs before the folder chat departure.
  folderOpening = 1 << 3,
  // Leaves the folder chat, which hands over its draft first.
  departsFolderChat = 1 << 4,
  // Leaves the folder chat only while the chat's scope is the user's own
  // notes.
  departsFolderChatWhenMine = 1 << 5,
  // Bound to a handler of its own rather than to its owner's one entry for
  // the owner's commands.
  ownHandler = 1 << 6,
};

using Traits = std::uint8_t;

// Whether `payload` fits the action, a JSON object already. The action's name
// is passed for the validators a feature's wire shares among its actions.
using PayloadRule = bool (*)(std::string_view action, const nlohmann::json& payload);

struct ShellActionRow {
  std::string_view action;
  DispatchStep step;
  Feature owner;
  RowKind kind;
  Traits traits;
  PayloadRule admits;
  // The struct the row's payload is read into for its handler; every row
  // names one, so no handler reads the JSON. A typed row's rule is that
  // struct's read; a feature wire's rule reads the same struct for the
  // action.
  PayloadType payload = nullptr;
  // Whether the shell page posts it; the others come from native menus and
  // windows or from another page's bridge, and the page names them nowhere.
  bool postedByPage = true;

  bool has(Trait trait) const { return (traits & static_cast<Traits>(trait)) != 0; }
};

// The shell page's commands: one row per action, holding everything the
// application decides about it by name: the payload rule the shell validator
// admits it by (for a typed row, its payload struct's read), where its clause
// sits in the dispatch order, which subsystem owns it, whether it has a
// handler, the frame's lists it is on, and whether the shell page posts it. An action without a row
// is refused at the bridge. The folder text-document commands have rows whose rule refuses them:
// they come only through their own channel, validated there. Immutable, built once; any thread.
class ShellActionTable {
 public:
  ShellActionTable() = delete;

  static const std::vector<ShellActionRow>& rows();
  // The row of `action`, or null for an action the validator never admits.
  static const ShellActionRow* find(std::string_view action);
};

// The row rule of a typed action: the payload reads into its struct.
template <ShellPayload Payload>
bool admitsAs(std::string_view, const nlohmann::json& payload) {
  return Payload::read(payload).has_value();
}

// A row whose payload is read into `Payload`.
template <ShellPayload Payload>
ShellActionRow typedRow(std::string_view action, DispatchStep step, Feature owner, RowKind kind,
                        Traits traits) {
  return {action, step, owner, kind, traits, &admitsAs<Payload>, payloadTypeOf<Payload>()};
}

}  // namespace norvale
