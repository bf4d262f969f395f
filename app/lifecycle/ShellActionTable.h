#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

struct ShellActionRow {
  std::string_view action;
  DispatchStep step;
  Feature owner;
  RowKind kind;
};

// The dispatch table of the shell page's commands: one row per action the
// shell validator admits, no more and no fewer. Immutable, built once; any
// thread.
class ShellActionTable {
 public:
  ShellActionTable() = delete;

  static const std::vector<ShellActionRow>& rows();
  // The row of `action`, or null for an action the validator never admits.
  static const ShellActionRow* find(std::string_view action);
};

}  // namespace norvale
