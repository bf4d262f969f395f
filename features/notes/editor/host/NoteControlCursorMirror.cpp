/*
 * Turns moved frames and changed content into page calls, and their replies into one layer. update
 * and refresh both lead to measure, which compares each source with its entry in `measured_`,
 * reuses the regions that still hold and asks the other pages through kSourceScript. The replies
 * of one refresh meet in a shared Join: handleReply checks and projects each, and the last one
 * hands the joined regions to apply, which runs kOverlayScript in the target. `generation_` ties a
 * reply to its refresh, and stop ends the cycle for good.
 */
#include "features/notes/editor/host/NoteControlCursorMirror.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/crypto/UUID.h"
#include "features/notes/editor/rules/ControlCursorProjection.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewGeometry.h"

namespace norvale {

// Waits for an animation frame so that layout has settled, or 100 ms where no frame comes. The
// order of the controls matters because the list is cut at the end: chat puts text areas first,
// then picker and composer buttons, and 70 visible controls give the first 64. Chat, and audio
// with its menu open, also drop a control whose centre is covered by another element. Audio with
// its menu closed keeps 8 whatever the limit. The radii run clockwise from the top left, as CSS
// border-radius reads them.
const char* const NoteControlCursorMirror::kSourceScript = R"JS(
await new Promise((resolve) => {
  let done = false;
  const finish = () => { if (!done) { done = true; resolve(); } };
  requestAnimationFrame(finish);
  setTimeout(finish, 100);
});
const roots = {
  shell: ".note-page[data-active=true] .capture-composer:not([inert])",
  chat: "html[data-active=true] .chat-panel",
  audio: "html[data-active=true] .recording-panel",
};
const root = Object.hasOwn(roots, kind) ? document.querySelector(roots[kind]) : null;
const menuOpen = kind === "audio" && root !== null &&
  root.querySelector(".audio-microphone-picker .settings-select-options") !== null;
let controls = [];
if (root !== null) {
  if (kind === "chat") {
    const seen = new Set();
    for (const list of [root.querySelectorAll(".composer textarea"),
                        document.querySelectorAll(".chat-picker-menu button"),
                        root.querySelectorAll(".quick-prompts button,.composer button,.chat-header button"),
                        root.querySelectorAll("button")])
      for (const element of list)
        if (!seen.has(element)) { seen.add(element); controls.push(element); }
  } else if (kind === "shell") {
    controls = Array.from(root.querySelectorAll("button"));
  } else if (kind === "audio") {
    controls = Array.from(root.querySelectorAll(
      ".recording-panel-footer button,.recording-panel-feedback button"));
  }
}
const closing = root !== null && root.dataset.closing === "true";
const number = (text) => { const value = parseFloat(text); return Number.isFinite(value) ? value : 0; };
const regions = [];
for (const control of controls) {
  if (control.getClientRects().length === 0) continue;
  const rect = control.getBoundingClientRect();
  const style = getComputedStyle(control);
  if (style.visibility === "hidden" || rect.width === 0 || rect.height === 0) continue;
  if (kind === "chat" || (kind === "audio" && menuOpen)) {
    const top = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    if (top === null || !control.contains(top)) continue;
  }
  const disabled = closing || control.disabled === true ||
    control.getAttribute("aria-disabled") === "true";
  const cursor = disabled ? "default"
    : (kind === "chat" && style.cursor === "text" ? "text" : "pointer");
  regions.push({x: rect.left, y: rect.top, width: rect.width, height: rect.height, cursor,
                radii: [number(style.borderTopLeftRadius), number(style.borderTopRightRadius),
                        number(style.borderBottomRightRadius), number(style.borderBottomLeftRadius)]});
}
const keep = kind === "audio" && !menuOpen ? 8 : limit;
return {width: window.innerWidth, height: window.innerHeight, regions: regions.slice(0, keep)};
)JS";

// A non-empty list replaces whatever layer is there, another owner's included, in one step. An
// empty list removes only this owner's layer, so a mirror that stops late leaves its successor's
// alone. The layer itself lets the pointer through; its children take it, since an element must be
// hit for its cursor to show.
const char* const NoteControlCursorMirror::kOverlayScript = R"JS(
const existing = document.getElementById("zunka-control-cursor-mirror");
if (regions.length === 0) {
  if (existing !== null && existing.dataset.owner === owner) existing.remove();
  return true;
}
if (!document.body) return false;
const layer = document.createElement("div");
layer.id = "zunka-control-cursor-mirror";
layer.dataset.owner = owner;
layer.setAttribute("aria-hidden", "true");
layer.contentEditable = "false";
Object.assign(layer.style, {position: "fixed", inset: "0", zIndex: "2147483646",
                            pointerEvents: "none", userSelect: "none", webkitUserSelect: "none"});
for (const region of regions) {
  const child = document.createElement("div");
  Object.assign(child.style, {
    position: "absolute", left: region.x + "px", top: region.y + "px",
    width: region.width + "px", height: region.height + "px",
    borderRadius: region.radii.map((radius) => radius + "px").join(" "),
    pointerEvents: "auto", cursor: region.cursor, userSelect: "none", webkitUserSelect: "none",
  });
  layer.append(child);
}
if (existing !== null) existing.replaceWith(layer); else document.body.append(layer);
return true;
)JS";

namespace {

struct SurfaceFacts {
  const char* kind;
  std::size_t limit;
};

// The limit goes to the source script and is used again when the reply is checked, so the page and
// the host count by the same number.
SurfaceFacts factsOf(MirrorSource::Surface surface) {
  switch (surface) {
    case MirrorSource::Surface::shell:
      return {"shell", 8};
    case MirrorSource::Surface::audio:
      return {"audio", 32};
    case MirrorSource::Surface::chat:
      return {"chat", 64};
  }
  return {"shell", 8};
}

// Compares ownership and not the pointers, so two references to the same view still match after it
// has gone.
bool sameView(const std::weak_ptr<WebView>& a, const std::weak_ptr<WebView>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Order counts: the same sources in another order are a new list, because `measured_` is matched
// to them by index.
bool sameSources(const std::vector<NoteControlCursorMirror::Source>& a,
                 const std::vector<NoteControlCursorMirror::Source>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index)
    if (!sameView(a[index].web, b[index].web) || a[index].surface != b[index].surface) return false;
  return true;
}

// Compares exactly, so even a fraction of a point counts as a move.
bool samePlace(const WebViewGeometry::Placement& a, const WebViewGeometry::Placement& b) {
  return a.window == b.window && a.x == b.x && a.y == b.y && a.width == b.width &&
         a.height == b.height;
}

CursorRect rectOf(const WebViewGeometry::Placement& placement) {
  return {placement.x, placement.y, placement.width, placement.height};
}

}  // namespace

// The replies of one refresh, joined.
struct NoteControlCursorMirror::Join {
  // The target's window when the refresh began; a reply that finds the target in another one is
  // dropped.
  std::uint64_t window = 0;
  nlohmann::json regions = nlohmann::json::array();
  // Replies still awaited. The layer is drawn when this reaches zero, not before.
  std::size_t countdown = 0;
};

NoteControlCursorMirror::NoteControlCursorMirror(std::weak_ptr<WebView> target,
                                                 TargetSurface surface, WebViewGeometry& geometry)
    : target_(std::move(target)),
      owner_(crypto::UUID::random().lowercaseString()),
      targetSurface_(surface),
      geometry_(geometry) {}

// Leaves the drawn layer in the page: taking it down is the work of stop, which has to come first.
NoteControlCursorMirror::~NoteControlCursorMirror() {
  removeObservers();
}

const WebView* NoteControlCursorMirror::target() const {
  return target_.lock().get();
}

void NoteControlCursorMirror::removeObservers() {
  // Taken out of the member first, so a remover that came back into this object would not change
  // the list being walked.
  std::vector<std::function<void()>> observers = std::move(observers_);
  observers_.clear();
  for (const auto& remove : observers) remove();
}

void NoteControlCursorMirror::update(std::vector<Source> sources) {
  if (stopped_) return;
  // Keeps the observers and the measurements, which is what makes frequent updates with the same
  // sources cheap.
  if (sameSources(sources, sources_)) {
    sources_ = std::move(sources);
    measure(false);
    return;
  }
  sources_ = std::move(sources);
  // One blank entry for each source, so that none of the old list's regions can be reused under a
  // new index.
  measured_.assign(sources_.size(), Measured{});
  measuredTarget_.reset();
  removeObservers();
  std::vector<std::shared_ptr<WebView>> watched;
  // The target is watched as well, because its own move shifts every projected region.
  if (auto target = target_.lock()) watched.push_back(std::move(target));
  for (const Source& source : sources_)
    if (auto web = source.web.lock()) watched.push_back(std::move(web));
  for (const auto& web : watched) {
    // Weak, so a frame notice that arrives after this object has gone does nothing.
    WeakPtr<NoteControlCursorMirror> weak = weak_.weakPtr();
    observers_.push_back(geometry_.observeFrame(*web, [weak] {
      if (NoteControlCursorMirror* self = weak.get()) self->refresh();
    }));
  }
  measure(true);
}

void NoteControlCursorMirror::refresh() {
  measure(true);
}

void NoteControlCursorMirror::measure(bool everySource) {
  if (stopped_) return;
  std::shared_ptr<WebView> target = target_.lock();
  if (!target) return;
  // A target out of sight keeps its last layer until it shows again.
  const std::optional<WebViewGeometry::Placement> targetPlace = geometry_.placement(*target);
  if (!targetPlace) return;
  // The regions are kept in the target's coordinates: a moved target
  // measures everything again.
  if (!measuredTarget_ || !samePlace(*measuredTarget_, *targetPlace)) everySource = true;

  // Holds each view strongly from the comparison until its page call has been made.
  struct Kept {
    std::size_t index;
    std::shared_ptr<WebView> web;
    WebViewGeometry::Placement place;
    Surface surface;
    bool again;
  };
  std::vector<Kept> kept;
  bool changed = everySource;
  for (std::size_t index = 0; index < sources_.size(); ++index) {
    const Source& source = sources_[index];
    Measured& last = measured_[index];
    std::shared_ptr<WebView> web = source.web.lock();
    const std::optional<WebViewGeometry::Placement> place =
        web ? geometry_.placement(*web) : std::nullopt;
    // A source in another window counts as not shown, as does one that is gone or has no
    // placement.
    const bool shown = place && place->window == targetPlace->window;
    if (!shown) {
      // A source that has just disappeared is a change, since its regions must leave the layer.
      // One that was already hidden is not.
      changed = changed || last.shown;
      last = Measured{};
      continue;
    }
    const bool same =
        last.shown && samePlace(last.place, *place) && last.revision == web->contentRevision();
    changed = changed || !same;
    kept.push_back({index, std::move(web), *place, source.surface, everySource || !same});
  }
  // Nothing moved: what was measured last (or is still awaited) holds.
  if (!changed) return;
  // From here on, replies to earlier refreshes no longer match and are ignored.
  const std::uint64_t generation = ++generation_;
  measuredTarget_ = targetPlace;

  auto join = std::make_shared<Join>();
  join->window = targetPlace->window;
  // For example, with two sources of which only the second changed, the first's stored regions go
  // straight into the join, the countdown becomes 1, and the second's reply completes the layer.
  for (Kept& source : kept) {
    Measured& last = measured_[source.index];
    // A source whose reply this refresh supersedes is measured again too.
    if (!source.again && last.regions) {
      for (const nlohmann::json& region : *last.regions) join->regions.push_back(region);
      continue;
    }
    source.again = true;
    // Placement and revision are recorded before the page is asked, so content that changes during
    // the call differs at the next comparison and is measured again.
    last = Measured{true, source.place, source.web->contentRevision(), std::nullopt};
    ++join->countdown;
  }
  // Nothing to wait for, as when the only source was hidden: the empty list then removes the
  // layer.
  if (join->countdown == 0) {
    apply(std::move(join->regions));
    return;
  }
  // The calls start only after the countdown is complete, so an early reply cannot bring it to
  // zero while other sources are still uncounted.
  for (const Kept& source : kept) {
    if (!source.again) continue;
    const SurfaceFacts facts = factsOf(source.surface);
    PageFunctionCall call;
    call.body = kSourceScript;
    call.arguments = {{"kind", facts.kind}, {"limit", facts.limit}};
    call.changesPage = false;
    WeakPtr<NoteControlCursorMirror> weak = weak_.weakPtr();
    std::weak_ptr<WebView> web = source.web;
    // The size at the time of asking travels with the call, because the reply's regions are
    // checked against it.
    const double width = source.place.width;
    const double height = source.place.height;
    const std::size_t limit = facts.limit;
    const std::size_t index = source.index;
    callPage<NoteControlCursorMirror>(
        *source.web, std::move(call), weak,
        [generation, join, index, web, width, height, limit](NoteControlCursorMirror* self,
                                                             const PageCallResult& result) {
          if (self) self->handleReply(generation, join, index, web, width, height, limit, result);
        });
  }
}

void NoteControlCursorMirror::handleReply(std::uint64_t generation,
                                          const std::shared_ptr<Join>& join, std::size_t index,
                                          const std::weak_ptr<WebView>& sourceWeb, double width,
                                          double height, std::size_t limit,
                                          const PageCallResult& result) {
  // stop also advances the generation. A superseded reply returns before the countdown, so its
  // join is never drawn.
  if (stopped_ || generation != generation_) return;
  std::shared_ptr<WebView> target = target_.lock();
  if (!target) return;
  const std::optional<WebViewGeometry::Placement> targetPlace = geometry_.placement(*target);
  if (!targetPlace || targetPlace->window != join->window) return;

  std::shared_ptr<WebView> source = sourceWeb.lock();
  const std::optional<WebViewGeometry::Placement> sourcePlace =
      source ? geometry_.placement(*source) : std::nullopt;
  // Only the size must be unchanged. A source that moved from x 0 to x 40 meanwhile is projected
  // from x 40, but its regions are not stored, as they were asked for at x 0.
  if (sourcePlace && sourcePlace->window == join->window && sourcePlace->width == width &&
      sourcePlace->height == height && result.succeeded) {
    if (const auto regions =
            ControlCursorProjection::regionsOfReply(result.value, width, height, limit)) {
      CursorProjectionSpace space{
          rectOf(*sourcePlace), rectOf(*targetPlace),
          [this, &source](double x, double y) { return geometry_.landsIn(*source, x, y); }};
      nlohmann::json projectedRegions = nlohmann::json::array();
      for (const nlohmann::json& region : *regions)
        if (auto projected = ControlCursorProjection::project(region, space))
          projectedRegions.push_back(std::move(*projected));
      // Stored regions are already in the target's coordinates, so a later refresh can join them
      // without projecting again.
      for (const nlohmann::json& region : projectedRegions) join->regions.push_back(region);
      // Kept for the next refresh only while its source is where it was measured.
      if (index < measured_.size() && samePlace(measured_[index].place, *sourcePlace))
        measured_[index].regions = std::move(projectedRegions);
    }
  }
  // A refused reply counts down too, so one bad source does not hold back the regions of the
  // others.
  if (--join->countdown == 0) apply(std::move(join->regions));
}

// Does not look at `stopped_`, which lets stop use it to clear the layer.
void NoteControlCursorMirror::apply(nlohmann::json regions) {
  std::shared_ptr<WebView> target = target_.lock();
  if (!target) return;
  PageFunctionCall call;
  call.body = kOverlayScript;
  call.arguments = {{"regions", std::move(regions)}, {"owner", owner_}};
  // The layer is no control of the target's: another mirror measuring the
  // target as its source finds the same controls.
  call.changesPage = false;
  // No callback is given, so the script's result goes unread.
  callPage(*target, std::move(call), nullptr);
}

void NoteControlCursorMirror::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Replies still on their way would otherwise match and draw the layer again after it was
  // cleared.
  ++generation_;
  sources_.clear();
  measured_.clear();
  removeObservers();
  apply(nlohmann::json::array());
}

}  // namespace norvale
