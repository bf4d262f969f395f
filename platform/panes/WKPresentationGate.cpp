/*
 * Hides a native view, asks its page whether the wanted element is laid out at the current size,
 * and shows the view again on request. Each ask bumps a generation counter that also goes into the
 * page's ticket, then starts a deadline and a page call that share one state object. Whichever of
 * the two comes back first decides, and anything from an older generation is dropped. Silence and
 * a resize lead to another ask, while a page's plain "no" is reported straight away.
 */
#include "platform/panes/WKPresentationGate.h"

#include <utility>

#include "base/check/Verify.h"
#include "base/crypto/UUID.h"
#include "platform/ui/PaneSurface.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"

namespace norvale {

// One ask, shared by its deadline and its page answer. Size and window are those captured when the
// ask began and are compared again before an answer counts.
struct WKPresentationGate::Settle {
  std::weak_ptr<WebView> web;
  std::weak_ptr<PaneSurface> placement;
  Surface surface = Surface::shell;
  std::function<bool()> current;
  Completion completion;
  std::int64_t generation = 0;
  WebView::Size size;
  std::uint64_t window = 0;
  bool finished = false;
  int attempt = 1;
};

// These strings must match the keys of `selectors` in the page script; an unknown key finds no
// element there and the answer is false.
std::string_view WKPresentationGate::kindName(Surface surface) {
  switch (surface) {
    case Surface::shell:
      return "shell";
    case Surface::chat:
      return "chat";
    case Surface::audioRecording:
      return "audioRecording";
    case Surface::audioModal:
      return "audioModal";
    case Surface::recipe:
      return "recipe";
    case Surface::metadata:
      return "metadata";
  }
  return "shell";
}

// The script stamps its token, then, if the page is visible, waits two animation frames or at most
// 120 ms so that layout can catch up. It checks the token again after the wait, because a newer
// ask may have replaced it. The element must have an area and the viewport must be within one
// pixel of the native size: 480.6 against 480 passes, 481 does not.
const std::string& WKPresentationGate::presentationScript() {
  static const std::string script =
      "document.documentElement.dataset.nativePresentationTicket=token;"
      "document.documentElement.dataset.nativePresented='false';\n"
      "if(document.visibilityState==='visible')await new Promise(resolve=>{let "
      "timer=setTimeout(resolve,120);requestAnimationFrame(()=>requestAnimationFrame(()=>{"
      "clearTimeout(timer);resolve()}))});\n"
      "const selectors={shell:'#shell-root > "
      "*',chat:'.chat-panel',audioRecording:'.recording-panel',audioModal:'#summary-modal',"
      "recipe:'#recipe-editor-root > *',metadata:'.attendees'};\n"
      "if(document.documentElement.dataset.nativePresentationTicket!==token)return false;\n"
      "const root=document.querySelector(selectors[kind]);if(!root)return false;\n"
      "const r=root.getBoundingClientRect();const "
      "ready=r.width>0&&r.height>0&&Math.abs(innerWidth-width)<1&&Math.abs(innerHeight-height)<1;"
      "if(ready)document.documentElement.dataset.nativePresented='true';return ready;";
  return script;
}

// The random owner keeps tickets of different gates apart even when their generations are equal.
WKPresentationGate::WKPresentationGate(Executor& executor)
    : executor_(executor), visualOwner_(crypto::UUID::random().uppercaseString()) {}

WKPresentationGate::~WKPresentationGate() {
  if (deadline_) executor_.cancel(deadline_);
}

// The page call itself is not withdrawn; raising the generation makes its answer stale when it
// arrives.
void WKPresentationGate::cancel() {
  VERIFY(executor_.isCurrent());
  ++generation_;
  if (deadline_) executor_.cancel(deadline_);
  deadline_ = 0;
}

void WKPresentationGate::conceal(const std::shared_ptr<PaneSurface>& view) {
  VERIFY(executor_.isCurrent());
  cancel();
  if (!view) return;
  auto previous = surfaceView_.lock();
  // Concealing the same, still concealed view again keeps the state saved
  // the first time: the gate never saves the hidden state it set itself.
  if (!previous || previous != view || isPresented_)
    accessibilityWasHidden_ = view->isAccessibilityHidden();
  surfaceView_ = view;
  isPresented_ = false;
  view->releaseFocus();
  view->setAlpha(0);
  view->setAccessibilityHidden(true);
  view->setHitTesting(false);
}

void WKPresentationGate::reveal() {
  VERIFY(executor_.isCurrent());
  auto view = surfaceView_.lock();
  // Returning before cancel() leaves the generation, and so any settle in progress, untouched when
  // there is no view to show.
  if (!view) return;
  cancel();
  isPresented_ = true;
  view->setAlpha(1);
  view->setAccessibilityHidden(accessibilityWasHidden_);
  view->setHitTesting(true);
}

void WKPresentationGate::finish(const std::shared_ptr<Settle>& settle, bool ok) {
  if (settle->finished || settle->generation != generation_) return;
  // The settle is closed and the deadline cleared before host code runs, so a completion may start
  // a new settle without this one disturbing it.
  settle->finished = true;
  if (deadline_) executor_.cancel(deadline_);
  deadline_ = 0;
  auto web = settle->web.lock();
  auto placement = settle->placement.lock();
  // A captured window ID of 0 never gets a report, and neither does a view that has moved to
  // another window since the ask.
  if (!web || !placement || settle->window == 0 || placement->windowID() != settle->window) return;
  if (!settle->current || !settle->current()) return;
  auto completion = settle->completion;
  if (completion) completion(ok);
}

void WKPresentationGate::settle(std::weak_ptr<WebView> web, std::weak_ptr<PaneSurface> placement,
                                Surface surface, std::function<bool()> current,
                                Completion completion) {
  ask(std::move(web), std::move(placement), surface, std::move(current), std::move(completion), 1);
}

void WKPresentationGate::ask(std::weak_ptr<WebView> web, std::weak_ptr<PaneSurface> placement,
                             Surface surface, std::function<bool()> current, Completion completion,
                             int attempt) {
  VERIFY(executor_.isCurrent());
  // Comes before the early returns and before the generation is captured: even an ask that sends
  // nothing overtakes the previous one, and this one records the new number.
  cancel();
  auto state = std::make_shared<Settle>();
  state->web = std::move(web);
  state->placement = std::move(placement);
  state->surface = surface;
  state->current = std::move(current);
  state->completion = std::move(completion);
  state->generation = generation_;
  state->attempt = attempt;
  auto view = state->web.lock();
  auto place = state->placement.lock();
  if (!view || !place) return;
  state->size = view->size();
  state->window = place->windowID();
  // Written as a negated comparison so that NaN is turned away along with zero and negative sizes.
  if (!(state->size.width > 0) || !(state->size.height > 0)) return;
  if (!state->current || !state->current()) return;

  WeakPtr<WKPresentationGate> weakSelf = weakFactory_.weakPtr();
  deadline_ = executor_.postAfter(ClockKind::continuous, kDeadline, [weakSelf, state] {
    WKPresentationGate* self = weakSelf.get();
    if (!self) return;
    // The timer has already fired, so its ID is forgotten before ask() or finish() could try to
    // cancel it. Attempts 1 and 2 lead to another ask and attempt 3 to a failure, three seconds
    // after the start if the page stays silent.
    self->deadline_ = 0;
    // A page that is merely late (a loaded machine, a view just shown
    // again) is asked once more; only one silent every time fails.
    if (state->attempt < kAttempts && !state->finished && state->generation == self->generation_ &&
        state->current && state->current()) {
      self->ask(state->web, state->placement, state->surface, state->current, state->completion,
                state->attempt + 1);
      return;
    }
    // Also reached when the host has lost interest or the settle is stale; finish() then reports
    // nothing.
    self->finish(state, false);
  });

  PageFunctionCall call;
  call.body = presentationScript();
  call.arguments = {{"kind", std::string(kindName(surface))},
                    {"width", state->size.width},
                    {"height", state->size.height},
                    {"token", visualOwner_ + ":" + std::to_string(state->generation)}};
  view->callPageFunction(std::move(call), [weakSelf, state](PageCallResult result) {
    WKPresentationGate* self = weakSelf.get();
    if (!self) return;
    auto& gate = *self;
    auto web = state->web.lock();
    auto place = state->placement.lock();
    // A stale or misplaced answer is dropped without ending the settle, so a deadline still
    // pending goes on to decide.
    if (!web || !place || state->generation != gate.generation_ || state->window == 0 ||
        place->windowID() != state->window)
      return;
    // Compared exactly, without the page's one-pixel tolerance. After a change from 480 to 481 the
    // new ask keeps its attempt number but gets a full deadline of its own.
    auto size = web->size();
    if (size.width == state->size.width && size.height == state->size.height) {
      gate.finish(state, result.isTrue());
      return;
    }
    // Resized while the page was measuring: a layout at the old size says
    // nothing, so ask again at the new one.
    if (state->current && state->current())
      gate.ask(state->web, state->placement, state->surface, state->current, state->completion,
               state->attempt);
  });
}

}  // namespace norvale
