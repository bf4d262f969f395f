#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/check/WeakPtr.h"
#include "features/notes/editor/rules/CursorMirrorPlan.h"
#include "platform/web/WebViewGeometry.h"

namespace norvale {

class WebView;
struct PageCallResult;

// Mirrors the mouse cursors of the controls of one or more source panes
// into one target pane of the same window: each source page reports where
// its buttons and text fields are and which cursor each shows; the regions
// that are visible and really that pane's at that spot are moved into the
// target's coordinates, and the target page draws an invisible layer of
// regions carrying the same CSS cursors (one layer per mirror, marked with
// its `owner`).
//
// Holds the target and the sources weakly. Page replies are untrusted: a
// reply out of shape, of another size or over its limit contributes
// nothing; a region that does not validate or is covered is dropped alone.
// Every refresh supersedes the replies of the one before. Main thread only;
// nothing calls back out of it.
//
// A source is measured again only when its placement or its content
// revision moved since its last measurement, or the target moved: the
// publications that call `update` come many times a second while a
// recording runs, and a page call wakes the source's web process each time.
class NoteControlCursorMirror {
 public:
  using Surface = MirrorSource::Surface;
  enum class TargetSurface { editor, shell };
  struct Source {
    std::weak_ptr<WebView> web;
    Surface surface = Surface::shell;
  };

  // The overlay's element id and the source script, as the pages know them.
  static constexpr char kLayerID[] = "zunka-control-cursor-mirror";
  static const char* const kSourceScript;
  static const char* const kOverlayScript;

  NoteControlCursorMirror(std::weak_ptr<WebView> target, TargetSurface surface,
                          WebViewGeometry& geometry);
  ~NoteControlCursorMirror();
  NoteControlCursorMirror(const NoteControlCursorMirror&) = delete;
  NoteControlCursorMirror& operator=(const NoteControlCursorMirror&) = delete;

  // A source list equal to the current one measures only what changed.
  void update(std::vector<Source> sources);
  // Measures every source again (a view moved or was resized).
  void refresh();
  void stop();

  const std::string& owner() const { return owner_; }
  bool stopped() const { return stopped_; }
  const WebView* target() const;
  TargetSurface targetSurface() const { return targetSurface_; }

 private:
  struct Join;
  // What the source at the same index of `sources_` was last measured
  // under, and the regions its reply gave (none while it is awaited, or
  // when the reply was refused).
  struct Measured {
    bool shown = false;
    WebViewGeometry::Placement place;
    std::uint64_t revision = 0;
    std::optional<nlohmann::json> regions;
  };
  void measure(bool everySource);
  void handleReply(std::uint64_t generation, const std::shared_ptr<Join>& join, std::size_t index,
                   const std::weak_ptr<WebView>& source, double width, double height,
                   std::size_t limit, const PageCallResult& result);
  void apply(nlohmann::json regions);
  void removeObservers();

  std::weak_ptr<WebView> target_;
  std::vector<Source> sources_;
  std::vector<Measured> measured_;
  std::optional<WebViewGeometry::Placement> measuredTarget_;
  std::vector<std::function<void()>> observers_;
  std::uint64_t generation_ = 0;
  bool stopped_ = false;
  std::string owner_;
  TargetSurface targetSurface_;
  WebViewGeometry& geometry_;
  WeakPtrFactory<NoteControlCursorMirror> weak_{this};
};

}  // namespace norvale
