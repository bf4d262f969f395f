// ShellHost's anchor boxes read from the page, and the note editor's input pass-through.

#include <algorithm>
#include <cmath>

#include "base/json/BridgeValues.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/host/ShellHostInternal.h"
#include "features/shell/host/ShellPage.h"
#include "platform/ui/PaneSurface.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

using shellhost::contextEpochOf;
using shellhost::isTrueAt;
using shellhost::shows;

}  // namespace

// --- anchors ---

namespace {

// A box the page reported, read from `x`, `y` and the two size keys. Every
// value must be a finite JSON number (booleans are not numbers here), the
// origin not negative, the size positive, and the box inside `bounds` with
// 1 point of slack for the page's fractional layout.
std::optional<UIRect> pageBox(const json& value, const char* widthKey, const char* heightKey,
                              WebView::Size bounds) {
  // The scripts here return null when the control is missing, so a value that is not an object is
  // an ordinary answer and simply gives no box.
  if (!value.is_object()) return std::nullopt;
  double numbers[4];
  const char* keys[4] = {"x", "y", widthKey, heightKey};
  for (int i = 0; i < 4; ++i) {
    const json* number = member(value, keys[i]);
    if (!number || !number->is_number()) return std::nullopt;
    numbers[i] = number->get<double>();
    // Has to come before the range checks: a NaN x or y would pass them, since every comparison
    // with NaN is false.
    if (!std::isfinite(numbers[i])) return std::nullopt;
  }
  UIRect box{numbers[0], numbers[1], numbers[2], numbers[3]};
  if (box.x < 0 || box.y < 0 || !(box.width > 0) || !(box.height > 0)) return std::nullopt;
  // In a view 800 wide, a box at x 700 passes with width 101 and is refused with width 102. The
  // box is returned unclipped, so it may reach up to 1 point past the view.
  if (box.x + box.width > bounds.width + 1 || box.y + box.height > bounds.height + 1)
    return std::nullopt;
  return box;
}

// Runs the completion the first time it is called, with whatever that call
// carries; every later call does nothing.
class OnceCompletion {
 public:
  explicit OnceCompletion(ShellHost::AnchorCompletion completion)
      : completion_(std::make_shared<ShellHost::AnchorCompletion>(std::move(completion))) {}
  void operator()(std::optional<UIRect> rect) const {
    // The slot is empty after the first call, and also when the caller passed an empty completion;
    // calling it then would throw.
    if (!*completion_) return;
    // Moved out and cleared before the call, so that a completion which leads back into any copy
    // of this object finds nothing left to run.
    auto completion = std::move(*completion_);
    *completion_ = nullptr;
    completion(rect);
  }

 private:
  // Shared by all copies: the timeout and the page answer each capture their own copy, yet only
  // one of them can take the completion.
  std::shared_ptr<ShellHost::AnchorCompletion> completion_;
};

// Waits for the next animation frame so that the box is read after pending drawing. The 100 ms
// timer covers a page that gets no frames, and leaves time within kPillAnchorTimeout for the
// answer.
constexpr char kMetadataPillScript[] =
    "await new Promise(resolve=>{let "
    "id=setTimeout(resolve,100);requestAnimationFrame(()=>{clearTimeout(id);resolve()})});"
    "const b=document.querySelector('.note-page[data-active=true] .metadata-pill');"
    "if(!b)return null;const r=b.getBoundingClientRect();"
    "return {x:r.x,y:r.y,width:r.width,height:r.height};";

// Measures at once, without waiting for a frame; a disabled pill answers null just as a missing
// one does.
constexpr char kChatPillScript[] =
    "const b=document.querySelector('.note-page[data-active=true] .chat-pill');"
    "if(!b||b.disabled)return null;const r=b.getBoundingClientRect();"
    "return {x:r.x,y:r.y,width:r.width,height:r.height};";

}  // namespace

// Empty until a state has been published.
std::optional<std::int64_t> ShellHost::publishedEpoch() const {
  if (!projected_) return std::nullopt;
  return contextEpochOf(*projected_);
}

void ShellHost::readMetadataPillAnchor(AnchorCompletion completion) {
  readPillAnchor(kMetadataPillScript, AnchorSpace::view, std::move(completion));
}

void ShellHost::readMetadataPillContentAnchor(AnchorCompletion completion) {
  readPillAnchor(kMetadataPillScript, AnchorSpace::window, std::move(completion));
}

void ShellHost::readNoteChatPillAnchor(AnchorCompletion completion) {
  readPillAnchor(kChatPillScript, AnchorSpace::window, std::move(completion));
}

void ShellHost::readPillAnchor(const char* script, AnchorSpace space, AnchorCompletion completion) {
  OnceCompletion once(std::move(completion));
  if (!running() || closed_ || !projected_ || !shows(*projected_, "NOTE")) {
    // Never inside the call: the caller may still be setting up.
    environment_.executor->post([once] { once(std::nullopt); });
    return;
  }
  // The fallback does not need the host: the caller hears back even when the
  // host is gone by then.
  environment_.executor->postAfter(ClockKind::uptime, kPillAnchorTimeout,
                                   [once] { once(std::nullopt); });
  // Epoch, size and window are taken before the question goes out, so that the answer can be
  // compared with what held when it was asked.
  auto epoch = publishedEpoch();
  auto size = web_->size();
  auto window = windowID();
  callPage<ShellHost>(
      *web_, PageFunctionCall{script, json::object()}, weakFactory_.weakPtr(),
      [once, epoch, size, window, space](ShellHost* host, const PageCallResult& result) {
        // The null test must stay first, because the weak pointer may be gone by now. Window 0
        // equals window 0 here, so a view in no window can still answer in view coordinates.
        if (!host || host->stopped_ || host->closed_ || host->windowID() != window ||
            host->publishedEpoch() != epoch || !result.succeeded) {
          once(std::nullopt);
          return;
        }
        // After a resize the box may describe the old layout, so any difference in size drops the
        // answer.
        auto now = host->web_->size();
        if (now.width != size.width || now.height != size.height) {
          once(std::nullopt);
          return;
        }
        auto box = pageBox(result.value, "width", "height", now);
        if (!box || space == AnchorSpace::view) {
          once(box);
          return;
        }
        // The chat pill is placed against the window: it needs the window,
        // a note still on screen and the view's place in that window.
        auto placement =
            host->environment_.placement ? host->environment_.placement() : std::nullopt;
        if (window == 0 || !placement || !host->projected_ || !shows(*host->projected_, "NOTE")) {
          once(std::nullopt);
          return;
        }
        // Only the origin moves: a box at (40, 12) in a view placed at (200, 30) becomes (240, 42)
        // with the same size. Unlike the folder chat anchor, it is not clipped to the content.
        once(UIRect{box->x + placement->origin.x, box->y + placement->origin.y, box->width,
                    box->height});
      });
}

void ShellHost::folderChatAnchor(const json& request, AnchorCompletion completion) {
  OnceCompletion once(std::move(completion));
  bool screenFits = false;
  if (projected_) {
    const std::string* screen = stringAt(*projected_, "screen");
    const std::string* view = stringAt(*projected_, "view");
    // A "LIST" screen counts only with the view "MINE"; a missing view does not fit.
    screenFits = screen && (*screen == "FOLDERS" || (*screen == "LIST" && view && *view == "MINE"));
  }
  if (!isBootstrapped() || navigationPopupOnly_ || summaryMenuOpeningModality_ || !screenFits ||
      !request.is_object() || contextEpochOf(request) != publishedEpoch()) {
    environment_.executor->post([once] { once(std::nullopt); });
    return;
  }
  auto window = windowID();
  // The request is captured by value, because the echo is compared after the caller's reference
  // may have ended.
  callPage<ShellHost>(
      *web_, ShellPage::folderChatAnchor(request), weakFactory_.weakPtr(),
      [once, window, request](ShellHost* host, const PageCallResult& result) {
        if (!host || host->stopped_ || window == 0 || host->windowID() != window ||
            !result.succeeded || !result.value.is_object()) {
          once(std::nullopt);
          return;
        }
        const json& answer = result.value;
        // Exactly the request's keys and the four of the box, the request
        // echoed value for value.
        if (answer.size() != request.size() + 4) {
          once(std::nullopt);
          return;
        }
        for (const auto& [key, value] : request.items()) {
          const json* echoed = member(answer, key);
          // A request key named like a box member would make one value serve as both echo and
          // measurement, so such a request never gets a box.
          if (key == "x" || key == "y" || key == "w" || key == "h" || !echoed || *echoed != value) {
            once(std::nullopt);
            return;
          }
        }
        auto box = pageBox(answer, "w", "h", host->web_->size());
        auto placement =
            host->environment_.placement ? host->environment_.placement() : std::nullopt;
        if (!box || !placement) {
          once(std::nullopt);
          return;
        }
        // Clips to the window's content. With the view at x -20, a box at x 0 and 100 wide spans
        // -20 to 80 and becomes left 0, width 80.
        double left = std::max(box->x + placement->origin.x, 0.0);
        double top = std::max(box->y + placement->origin.y, 0.0);
        double right = std::min(box->maxX() + placement->origin.x, placement->content.width);
        double bottom = std::min(box->maxY() + placement->origin.y, placement->content.height);
        // A box wholly outside the content ends with its right edge at or before its left, or its
        // bottom at or above its top, and gives nothing.
        if (!(right > left) || !(bottom > top)) {
          once(std::nullopt);
          return;
        }
        once(UIRect{left, top, right - left, bottom - top});
      });
}

void ShellHost::folderNavigationAnchor(const std::string& openToken, std::int64_t context,
                                       std::int64_t popupRevision, AnchorCompletion completion) {
  OnceCompletion once(std::move(completion));
  // Asks for a loaded page but not for bootstrapped_. The epoch is checked here and again on the
  // answer, since a publish may come in between.
  if (!running() || !epochMatches(context)) {
    environment_.executor->post([once] { once(std::nullopt); });
    return;
  }
  json request = {
      {"openToken", openToken}, {"contextEpoch", context}, {"popupRevision", popupRevision}};
  callPage<ShellHost>(*web_, ShellPage::folderNavigationAnchor(request), weakFactory_.weakPtr(),
                      [once, request, context](ShellHost* host, const PageCallResult& result) {
                        // Seven members are the three echoed keys plus x, y, w and h.
                        if (!host || host->stopped_ || !host->epochMatches(context) ||
                            !result.succeeded || !result.value.is_object() ||
                            result.value.size() != 7) {
                          once(std::nullopt);
                          return;
                        }
                        // The echo ties the box to this popup: an answer carrying another open
                        // token or popup revision is dropped.
                        for (const auto& [key, value] : request.items()) {
                          const json* echoed = member(result.value, key);
                          if (!echoed || *echoed != value) {
                            once(std::nullopt);
                            return;
                          }
                        }
                        once(pageBox(result.value, "w", "h", host->web_->size()));
                      });
}

// --- note input pass-through ---

bool ShellHost::hasRecordingNotesFooter(const json* recording) {
  if (!recording || !recording->is_object()) return false;
  const json* notes = member(*recording, "notes");
  if (!notes || !notes->is_object()) return false;
  const std::string* phase = stringAt(*notes, "phase");
  if (!phase || *phase == "HIDDEN") return false;
  const std::string* action = stringAt(*notes, "action");
  // A missing action still counts as a footer; only "ENHANCE" takes it away once the phase is
  // present and not "HIDDEN".
  return !action || *action != "ENHANCE";
}

// Leaving the note clears the flag at once, while showing one sets it only after the page confirms
// that its active note has the expected footer state. Until then passesNoteEditorInput keeps input
// with the shell page.
void ShellHost::confirmNoteInputPresentation(const json& state, std::int64_t revision) {
  if (!shows(state, "NOTE")) {
    presentedNoteBody_ = false;
    return;
  }
  bool footer = hasRecordingNotesFooter(member(state, "recording"));
  // When only the footer changed, presentedNoteBody_ stays true during the new question; the
  // footer comparison in passesNoteEditorInput holds input back meanwhile.
  if (presentedNoteBody_ && presentedRecordingNotes_ == footer) return;
  callPage<ShellHost>(
      *web_,
      PageFunctionCall{
          "await new Promise(resolve=>{let "
          "id=setTimeout(resolve,100);requestAnimationFrame(()=>{clearTimeout(id);resolve()})});"
          "let page=document.querySelector('.note-page[data-active=true]');return "
          "!!page&&(page.dataset.recordingNotes==='true')===recording",
          {{"recording", footer}}},
      weakFactory_.weakPtr(), [revision, footer](ShellHost* host, const PageCallResult& result) {
        // A newer push makes this answer stale, so it leaves both fields as they were.
        if (!host || host->closed_ || host->stopped_ || host->revision_ != revision ||
            !result.isTrue())
          return;
        host->presentedRecordingNotes_ = footer;
        host->presentedNoteBody_ = true;
      });
}

// Every refusal leaves the input with the shell page. The stored flags are tested first, then the
// window, and the state's members last, as this runs on each hit test.
bool ShellHost::passesNoteEditorInput(UIPoint point, std::optional<PointerInput> input) const {
  if (closed_ || stopped_ || !loaded_ || !bootstrapped_ || navigationPopupOnly_ ||
      summaryMenuOpeningModality_ || !presentedNoteBody_)
    return false;
  if (!projected_ || !shows(*projected_, "NOTE")) return false;
  if (!notInert()) return false;
  if (surface_->windowID() == 0 || !surface_->isShownInVisibleWindow()) return false;
  if (surface_->isBlockedByModal()) return false;
  auto size = web_->size();
  // The far edges are excluded, and the negated form also refuses NaN coordinates.
  if (!(point.x >= 0 && point.y >= 0 && point.x < size.width && point.y < size.height))
    return false;
  // The web view's coordinates start at the top left, like the page's.
  double fromTop = point.y;
  const json& state = *projected_;
  // Fixture mode counts as ready without looking at the startup phase.
  bool startupReady = isTrueAt(state, "fixtureMode");
  if (!startupReady) {
    const json* startup = member(state, "startup");
    const std::string* phase =
        startup && startup->is_object() ? stringAt(*startup, "phase") : nullptr;
    startupReady = phase && *phase == "READY";
  }
  const json* recovery = member(state, "noteRecoveryState");
  const json* connection = member(state, "connectionState");
  static const json hidden = {{"phase", "HIDDEN"}};
  static const json empty = json::object();
  double clearance = 160;
  if (environment_.wires.noticeClearance)
    clearance = environment_.wires.noticeClearance(
        true, startupReady, recovery && recovery->is_object() ? *recovery : hidden,
        connection && connection->is_object() ? *connection : empty);
  // With the default clearance of 160 the limit is 308: a point at y 307 stays with the page, one
  // at 308 goes on to the checks below.
  if (fromTop < clearance + 148) return false;
  bool footer = hasRecordingNotesFooter(member(state, "recording"));
  // The published state may already have a footer the page has not confirmed, or the reverse; the
  // bottom margin below would then be the wrong one.
  if (footer != presentedRecordingNotes_) return false;
  // Scrolling skips the bottom margin, so it passes even over the lower controls. An absent input
  // is treated like any other that is not a scroll.
  if (input == PointerInput::scroll) return true;
  // The last 16 points on the right pass all the way down, so this must precede the bottom margin.
  if (point.x >= size.width - 16) return true;
  // In a view 700 high without a footer, y 615 leaves 85 and passes while 616 leaves 84 and does
  // not; with a footer the last passing whole point is 567.
  return size.height - fromTop > (footer ? 132 : 84);
}

}  // namespace norvale
