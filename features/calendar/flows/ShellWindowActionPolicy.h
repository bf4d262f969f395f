#pragma once

#include <array>
#include <set>

namespace norvale {

// The window-level actions the menu-bar status item offers.
enum class WindowAction { open, newNote, settings, quit };

// Whether a window-level action may run right now. Rebuilt from the
// delegate's state every time it is consulted, never stored. Plain flags
// describe the window's steady state; blockers are transient work that must
// settle first, and while any is present only opening the window and
// quitting stay allowed. A pure value; any thread.
struct ShellWindowActionPolicy {
  enum class Blocker {
    capture,
    captureOpening,
    summaryApplication,
    documentTransition,
    exitRequest,
    templateQuit,
    templateExit,
    templateOpening,
    recipeEntry,
    recipeOpening,
    recipeResultOpening,
    recipeResultClosing,
    recipeResultReleasing,
    recipeEditorExit,
    recipeEditorReleasing,
    osModal,
    auxiliaryPanel,
    metadataSheet,
    workspaceResolution,
  };
  static constexpr std::array<Blocker, 19> kAllBlockers{
      Blocker::capture,
      Blocker::captureOpening,
      Blocker::summaryApplication,
      Blocker::documentTransition,
      Blocker::exitRequest,
      Blocker::templateQuit,
      Blocker::templateExit,
      Blocker::templateOpening,
      Blocker::recipeEntry,
      Blocker::recipeOpening,
      Blocker::recipeResultOpening,
      Blocker::recipeResultClosing,
      Blocker::recipeResultReleasing,
      Blocker::recipeEditorExit,
      Blocker::recipeEditorReleasing,
      Blocker::osModal,
      Blocker::auxiliaryPanel,
      Blocker::metadataSheet,
      Blocker::workspaceResolution,
  };

  bool windowAvailable = false;
  bool terminating = false;
  bool authenticated = false;
  bool shellOperational = false;
  bool ordinaryList = false;
  bool settingsOpen = false;
  bool validWorkspace = false;
  bool recipeResult = false;
  bool recipeEditor = false;
  bool templateEditor = false;
  bool summarySurface = false;
  std::set<Blocker> blockers;

  bool allows(WindowAction action) const;
};

}  // namespace norvale
