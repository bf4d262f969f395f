#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bridge/HomeListView.h"
#include "base/bridge/ShellScreen.h"

namespace norvale {

// One web view whose control cursor regions a mirror shows, by its identity.
struct MirrorSource {
  enum class Surface { shell, audio, chat };
  std::uint64_t web = 0;
  Surface surface = Surface::shell;
  bool operator==(const MirrorSource&) const = default;
};

struct CursorMirrorInputs {
  // Not terminating, shell operational, settings closed, session active,
  // shell present, no metadata sheet, auxiliary panel, document transition,
  // sheet or modal window, and the recording panel (if any) in its details
  // mode.
  bool gate = false;
  ShellScreen screen = ShellScreen::list;
  HomeListView view = HomeListView::all;
  // The editor's web view; present only while the editor view is shown and
  // its web view was created, has loaded and has not stopped.
  std::optional<std::uint64_t> editorWeb;
  std::uint64_t shellWeb = 0;
  // The recording panel's web view, then an eligible chat pane's, in order.
  std::vector<MirrorSource> sources;
};

// Which cursor mirrors should exist and what each mirrors: `note` targets the
// editor's web view (the shell first, then the sources), `shell` targets the
// shell's web view (the sources alone). Absent: that mirror is stopped and
// dropped. Reusing a mirror whose target is unchanged is the caller's.
struct CursorMirrorPlan {
  std::optional<std::vector<MirrorSource>> note;
  std::optional<std::vector<MirrorSource>> shell;
};

// Pure; any thread.
CursorMirrorPlan planCursorMirrors(const CursorMirrorInputs& inputs);

}  // namespace norvale
