/*
 * Loads the recording panel's page into a web view, keeps it supplied with state and decides when
 * the user may see it. Published states are validated in take() and leave as a whole state or as
 * live changes, each under a revision that the page answers. The gate settles and reveals the
 * surface only once the newest state and presentation are answered. Page commands travel the other
 * way, through receive() to the owner. Owner callbacks can destroy the host, so code that goes on
 * after them checks a weak pointer first. A failure closes the host for good.
 */
#include "features/recording/panel/host/AudioPanelHost.h"

#include <exception>
#include <utility>

#include "base/bridge/Binding.h"
#include "base/check/Verify.h"
#include "base/crypto/UUID.h"
#include "base/files/BoundedRead.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/recording/panel/host/AudioPanelPage.h"
#include "features/recording/panel/host/AudioPanelScheme.h"
#include "features/recording/panel/rules/AudioPanelLiveUpdate.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/recording/panel/rules/AudioPanelURL.h"
#include "features/recording/panel/rules/AudioPanelValidator.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/AudioPanelMount.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/PaneSurface.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewCompositing.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Failure = AudioPanelStartup::Failure;
using Stage = AudioPanelStartup::Stage;

// Upper bound for reading audio.js: 4 * 1024 * 1024 = 4,194,304 bytes.
constexpr std::size_t kScriptLimit = 4 * 1024 * 1024;
// The card shrinks into its bottom bar while its parts fade out; the answer
// only tells the host that the page is done.
constexpr char kDismissScript[] = R"JS(
const root = document.querySelector("html[data-active=true] .recording-panel");
const reduce = matchMedia("(prefers-reduced-motion:reduce)");
if (!root || document.visibilityState !== "visible" || reduce.matches) return true;
const nodes = [...root.querySelectorAll(":scope>header,:scope>.session-bar,:scope>.content,:scope>.recording-panel-footer .recording-panel-status")];
const clip = getComputedStyle(root).clipPath;
const styles = nodes.map((node) => { const s = getComputedStyle(node); return {opacity: s.opacity, transform: s.transform}; });
window.__zunkaRecordingDismiss?.cancel(false);
root.getAnimations().forEach((a) => a.cancel());
root.style.animation = "none";
root.style.clipPath = clip === "none" ? "inset(0px round 28.5px)" : clip;
const wasInert = root.inert;
root.inert = true;
root.dataset.closing = "true";
const options = {duration: 240, easing: "cubic-bezier(.2,.8,.2,1)", fill: "forwards"};
const closing = root.animate([{clipPath: root.style.clipPath}, {clipPath: "inset(calc(100% - 57px) 0px 0px 0px round 28.5px)"}], {...options, id: "zunka-recording-close"});
const parts = nodes.map((node, i) => {
  node.getAnimations().forEach((a) => a.cancel());
  node.style.animation = "none";
  return node.animate([{opacity: styles[i].opacity, transform: styles[i].transform}, {opacity: "0", transform: "translateY(6px)"}], options);
});
const all = [closing, ...parts];
const early = () => { if (document.visibilityState !== "visible" || reduce.matches) all.forEach((a) => { try { a.finish(); } catch (e) {} }); };
document.addEventListener("visibilitychange", early);
reduce.addEventListener("change", early);
const record = {token, cancel(reveal) {
  const now = getComputedStyle(root).clipPath;
  const shown = nodes.map((node) => { const s = getComputedStyle(node); return {opacity: s.opacity, transform: s.transform}; });
  all.forEach((a) => a.cancel());
  root.inert = wasInert;
  delete root.dataset.closing;
  root.style.clipPath = "";
  if (reveal && root.isConnected && document.visibilityState === "visible" && !reduce.matches) {
    root.animate([{clipPath: now}, {clipPath: "inset(0px round 28.5px)"}], options);
    nodes.forEach((node, i) => node.animate([shown[i], {opacity: "1", transform: "none"}], options));
  }
  if (window.__zunkaRecordingDismiss === record) delete window.__zunkaRecordingDismiss;
}};
window.__zunkaRecordingDismiss = record;
let finished = false;
try { await closing.finished; finished = true; } catch (e) { finished = false; }
document.removeEventListener("visibilitychange", early);
reduce.removeEventListener("change", early);
const still = window.__zunkaRecordingDismiss === record && record.token === token;
if (window.__zunkaRecordingDismiss === record) delete window.__zunkaRecordingDismiss;
return finished && still;
)JS";
// Calls the record that the dismiss script leaves on the window while its animation runs; without
// a record it does nothing and still returns true. With reveal true the page plays the card open
// again, with false it only restores the styles.
constexpr char kCancelDismissScript[] =
    "window.__zunkaRecordingDismiss?.cancel(reveal);\nreturn true;";

// Gives nullopt for a missing epoch or one out of range, 0 included. Such a state therefore
// matches no command's epoch.
std::optional<std::int64_t> epochOf(const json& state) {
  return integer(member(state, "epoch"), 1, kMaxSafeInteger);
}

// A missing key or a value of another type counts as false: 1 or "true" under "active" does not
// make a state active.
bool isTrueAt(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// Every mode but the recording details is a sheet. Layout, tab, focus and the surface the gate
// settles all depend on this split.
bool modal(AudioPanelMode mode) {
  return mode != AudioPanelMode::recordingDetails;
}

}  // namespace

// Leaves a web view that is wired up but concealed and not yet loading; show() starts it. A sheet
// mode forces the tab, so transcript together with the summary mode starts on summary.
AudioPanelHost::AudioPanelHost(AudioPanelHostEnvironment environment,
                               std::optional<std::filesystem::path> resourceOverride,
                               AudioPanelTab initialTab, AudioPanelMode initialMode)
    : environment_(std::move(environment)),
      presentationTab_(modal(initialMode) ? AudioPanelTab::summary : initialTab),
      presentationMode_(initialMode) {
  VERIFY(environment_.webViews && environment_.executor &&
         (environment_.surfaceFor || environment_.mountFor));
  // An override replaces the packaged root for the script and the scheme alike, so both serve
  // files from the same place.
  std::filesystem::path root = resourceOverride ? *resourceOverride : environment_.packagedRoot;
  // The one failure of construction: no script, no host.
  std::string script = files::readFileBoundedAsString(root / "audio.js", kScriptLimit);
  presentationGate_ = std::make_unique<WKPresentationGate>(*environment_.executor);
  // The nonce made here goes to the page with the state pushes, and the validator built on it
  // later admits the page's commands.
  Binding binding;
  validator_ = environment_.validatorClock ? std::make_unique<AudioPanelValidator>(
                                                 binding.nonce(), *environment_.validatorClock)
                                           : std::make_unique<AudioPanelValidator>(binding.nonce());

  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  configuration.schemes.push_back(AudioPanelScheme(root).registration());
  // Painted on the CPU like the note: while recording, the
  // clock and the live text change every second, and each change composited
  // with GL layers (software GL where there is no GPU) kept the panel's web
  // process at 11-13 % of a core; painted this way it stays under 2 %.
  configuration.compositing = WebViewCompositing::withoutGPU;
  web_ = std::shared_ptr<WebView>(environment_.webViews->makeWebView(std::move(configuration)));
  if (environment_.mountFor) {
    mount_ = environment_.mountFor(*web_);
    VERIFY(mount_);
    surface_ = mount_->surface();
  } else {
    surface_ = environment_.surfaceFor(*web_);
  }
  VERIFY(surface_);

  // The web view keeps the message handler, so the handler holds only a weak pointer and does
  // nothing once the host is gone.
  WeakPtr<AudioPanelHost> weak = weakFactory_.weakPtr();
  web_->setListener(listenerFactory_.weakPtr());
  web_->addScriptMessageHandler("audio", [weak](const ScriptMessage& message) {
    if (AudioPanelHost* self = weak.get()) self->receive(message);
  });
  web_->addUserScript(script, UserScriptInjectionTime::documentEnd);
  web_->setTransparentBackground(true);
  presentationGate_->conceal(surface_);
}

AudioPanelHost::~AudioPanelHost() {
  // Destroyed without a close: the owner hears nothing of it.
  owner_ = {};
  close();
  if (mount_ && mount_->listener() == this) mount_->setListener(nullptr);
}

// Sends one event and reports whether the host still exists afterwards. On false the owner
// destroyed it during the event, and the caller has to return without touching a member. Without
// an owner the event is skipped and the result is still true.
bool AudioPanelHost::tell(const WeakPtr<AudioPanelHost>& alive, void (AudioPanelOwner::*event)()) {
  AudioPanelHost* self = alive.get();
  if (!self) return false;
  if (AudioPanelOwner* owner = self->owner_.get()) (owner->*event)();
  return static_cast<bool>(alive);
}

const std::string& AudioPanelHost::nonceForTesting() const {
  return validator_->nonce();
}

bool AudioPanelHost::isPresented() const {
  return presentationGate_->isPresented();
}

std::optional<std::int64_t> AudioPanelHost::projectedEpoch() const {
  return projected_ ? epochOf(*projected_) : std::nullopt;
}

bool AudioPanelHost::projectedActive() const {
  return projected_ && isTrueAt(*projected_, "active");
}

// --- start-up ---

void AudioPanelHost::show(bool activate) {
  if (closed_) return;
  // Repeated calls do no harm: the card is mounted only while it is not, and started_ keeps the
  // page to one load. Later calls can still ask for the focus.
  if (mount_ && !mount_->mounted()) {
    mountCard();
    watchWindow();
  }
  if (activate) bringToFront();
  if (!started_) {
    started_ = true;
    start();
  }
}

// Also called by present() when the layout changes between docked and sheet. Backdrop and hidden
// state are set again each time from the gate and the settings flag.
void AudioPanelHost::mountCard() {
  if (closed_ || !mount_) return;
  mount_->mount(modal(presentationMode_) ? AudioPanelMount::Layout::sheet
                                         : AudioPanelMount::Layout::docked);
  mount_->setBackdropShown(presentationGate_->isPresented());
  mount_->setHidden(settingsObscured_);
}

void AudioPanelHost::watchWindow() {
  mount_->setListener(this);
}

// Only asks the owner, who decides about closing. A closing window leaves no such choice, so
// windowClosing() closes the host directly.
void AudioPanelHost::backdropDismissed() {
  if (!closed_) tell(weakFactory_.weakPtr(), &AudioPanelOwner::panelRequestsClose);
}

void AudioPanelHost::windowClosing() {
  close();
}

void AudioPanelHost::pointerPressed(bool outsideCard) {
  if (closed_ || settingsObscured_ || cardHidden() || !outsideCard) return;
  if (presentationMode_ != AudioPanelMode::recordingDetails) return;
  // A sheet or an alert owns the window's input then.
  if (surface_->isBlockedByModal()) return;
  tell(weakFactory_.weakPtr(), &AudioPanelOwner::panelRequestsOutsideClose);
}

// True takes the key away from the window. Keys are left alone for the docked card and when the
// sheet has the focus, swallowed while the sheet is concealed, and otherwise used up to move the
// focus into the page.
bool AudioPanelHost::keyPressed() {
  if (closed_ || settingsObscured_ || presentationMode_ == AudioPanelMode::recordingDetails)
    return false;
  // Behind a sheet nothing takes keys: not before it shows, and a key that
  // would reach the window behind it moves the focus into the sheet.
  if (!presentationGate_->isPresented()) return true;
  if (mount_->ownsKeyboardFocus()) return false;
  web_->focus();
  return true;
}

bool AudioPanelHost::ownsKeyboardFocus() const {
  return mount_ && mount_->ownsKeyboardFocus();
}

// The timer is armed before the load is requested, so a load that never reports back is ended too.
void AudioPanelHost::start() {
  VERIFY(environment_.executor->isCurrent());
  armPresentationTimeout();
  web_->load(kPageURL);
}

// One timer serves several waits. Before the load has finished the failure is a navigation
// timeout; anything later counts as a bootstrap timeout, also a layout change by present() that is
// not revealed in time. revealed() cancels it.
void AudioPanelHost::armPresentationTimeout() {
  startupWatchdog_.start(*environment_.executor, ClockKind::continuous, kStartupTimeout, [this] {
    if (stopped_ || presentationGate_->isPresented()) return;
    Failure failure = startup_.stage == Stage::navigation ? Failure::navigationTimeout
                                                          : Failure::bootstrapTimeout;
    if (startup_.stage == Stage::navigation || startup_.stage == Stage::bootstrap)
      startup_.stage = Stage::closed;
    fail(failure);
  });
}

// stopped_ is set first, so timers, page answers and further failures that arrive during the
// teardown do nothing. The owner hears the failure code and then, through close(), that the panel
// closed; it may already destroy the host in the first call.
void AudioPanelHost::fail(Failure failure) {
  if (stopped_) return;
  stopped_ = true;
  startup_.stage = Stage::closed;
  startupWatchdog_.cancel();
  projected_.reset();
  sent_.reset();
  liveTimer_.cancel();
  web_->setVisible(false);
  WeakPtr<AudioPanelHost> alive = weakFactory_.weakPtr();
  if (AudioPanelOwner* owner = owner_.get()) {
    owner->panelFailed(std::string(AudioPanelStartup::code(failure)));
    if (!alive) return;
  }
  close();
}

void AudioPanelHost::close() {
  presentationGate_->cancel();
  if (closed_) return;
  // From here the owner hears only that the host closed.
  const WeakPtr<AudioPanelOwner> owner = std::move(owner_);
  owner_ = {};
  // Has to run before stopped_ is set, because the cancel script goes to the page only while the
  // host is not stopped. The waiting dismissal completion is dropped, not called.
  cancelRecordingDismissal(false);
  closed_ = true;
  stopped_ = true;
  startup_.stage = Stage::closed;
  startupWatchdog_.cancel();
  projected_.reset();
  sent_.reset();
  liveTimer_.cancel();
  web_->setVisible(false);
  web_->stopLoading();
  web_->removeScriptMessageHandler("audio");
  web_->setListener({});
  if (mount_) {
    // The mount may serve a later panel by now: that one keeps its listener.
    if (mount_->listener() == this) mount_->setListener(nullptr);
    mount_->unmount();
  } else {
    web_->removeFromParent();
  }
  // Stays the last statement, since the owner may destroy the host in it. The local weak pointer
  // still reaches the owner after owner_ was cleared.
  if (AudioPanelOwner* closing = owner.get()) closing->panelClosed();
}

// --- navigation ---

NavigationDecision AudioPanelHost::decideNavigation(const NavigationAction& action) {
  // Exactly one load of the page, in the top frame; a frame the engine
  // cannot name counts as a subframe.
  bool allowed = !loaded_ && !stopped_ && action.frame == NavigationFrame::main &&
                 audioPanelURL(action.url, AudioPanelURLUse::page);
  return allowed ? NavigationDecision::allow : NavigationDecision::refuse;
}

// The decision before the load judged the requested address; this judges the one that was in fact
// committed, and another address ends the host.
void AudioPanelHost::didCommit() {
  if (!audioPanelURL(web_->currentURL(), AudioPanelURLUse::page)) fail(Failure::navigationFailed);
}

// A second finish is ignored. A state published earlier goes out now as the bootstrap; with none
// yet, send() returns and the first later publish bootstraps the page instead.
void AudioPanelHost::didFinish() {
  if (loaded_ || stopped_) return;
  if (!audioPanelURL(web_->currentURL(), AudioPanelURLUse::page)) return;
  loaded_ = true;
  send();
}

// --- inbound ---

void AudioPanelHost::receive(const ScriptMessage& message) {
  // While the card is closing or hidden its page can no longer act on the recording.
  if (dismissalToken_ || cardHidden()) return;
  if (stopped_ || !loaded_ || !bootstrapped_) return;
  // The engine names neither frame nor origin: the view's current URL stands
  // for both (the handler exists only in the private world of the top frame).
  if (!audioPanelURL(message.pageURL, AudioPanelURLUse::page)) return;
  // The validator throws on a bad message. Both handlers report it and drop that one message; the
  // panel keeps running.
  std::optional<AudioCommand> command;
  try {
    command = validator_->admit(message.body);
  } catch (const BridgeFailure& failure) {
    log::reportBadMessage("audio", failure.code());
    return;
  } catch (...) {
    log::reportBadMessage("audio", "BAD_FRAME");
    return;
  }
  // A command made for an older or newer panel state is dropped.
  if (projectedEpoch() != command->contextEpoch) return;
  // Nothing can be pressed on a concealed panel, so its commands are dropped.
  // LOAD_SUMMARY_TEMPLATES is the exception and reaches the owner before the reveal.
  if (!presentationGate_->isPresented() && command->action != "LOAD_SUMMARY_TEMPLATES") return;
  if (command->action == "SET_PRESENTATION") {
    acceptPresentation(*command);
    return;
  }
  if (AudioPanelOwner* owner = owner_.get()) owner->panelCommand(*command);
}

// The page may ask only for a sheet, and only from the presentation it currently has: with
// presentationRevision_ at 3, a request naming 2 was made before the last switch and is refused.
// True means that the owner took the request over or present() was called.
bool AudioPanelHost::acceptPresentation(const AudioCommand& command) {
  if (!projected_) return false;
  // Where the state has a transcriptAuthoring object, its editor entry must be present and null;
  // an open editor blocks the switch.
  if (const json* authoring = member(*projected_, "transcriptAuthoring");
      authoring && authoring->is_object()) {
    const json* editor = member(*authoring, "editor");
    if (!editor || !editor->is_null()) return false;
  }
  if (AudioPanelOwner* owner = owner_.get(); owner && !owner->panelMayPresent()) return false;
  if (command.action != "SET_PRESENTATION" ||
      !keys(command.payload, {"mode", "presentationRevision"}))
    return false;
  if (closed_ || stopped_ || settingsObscured_ || !projected_) return false;
  if (!projectedActive() || projectedEpoch() != command.contextEpoch) return false;
  if (integer(member(command.payload, "presentationRevision"), 1, kMaxSafeInteger) !=
      presentationRevision_)
    return false;
  const json& raw = command.payload.at("mode");
  std::optional<AudioPanelMode> mode =
      raw.is_string() ? audioPanelMode(raw.get<std::string>()) : std::nullopt;
  if (!mode || *mode == AudioPanelMode::recordingDetails) return false;
  if (*mode == AudioPanelMode::templates) {
    const json* templates = member(*projected_, "templates");
    if (!templates || !templates->is_object()) return false;
  }
  // The owner can offer the mode in its own way. This panel then keeps its presentation, and the
  // request still counts as accepted.
  if (AudioPanelOwner* owner = owner_.get(); owner && owner->panelOffersPresentation(*mode))
    return true;
  present(AudioPanelTab::summary, *mode);
  return true;
}

// --- state push ---

void AudioPanelHost::publish(const json& state) {
  take(state, nullptr);
}

void AudioPanelHost::publish(json&& state) {
  take(state, &state);
}

// When not null, `owned` points to the same object as `state`. It is moved from only after the
// last read of `state`, so the checks above the move must stay there.
void AudioPanelHost::take(const json& state, json* owned) {
  VERIFY(environment_.executor->isCurrent());
  if (stopped_) return;
  std::optional<std::int64_t> current = projectedEpoch();
  std::optional<std::int64_t> next = epochOf(state);
  // Epochs do not go back: with 5 projected, a state of epoch 4 fails the panel instead of being
  // skipped. A state without a readable epoch goes on to the validation.
  if (current && next && *next < *current) {
    fail(Failure::stateRejected);
    return;
  }
  // While recording, the state is published far more often than it changes;
  // the one shown was checked and serialised when it was taken.
  // Equal values have equal canonical text: a state equal to the one taken
  // is that state, and of a new one only the text's length is needed, for
  // the limit.
  const bool unchanged = projected_ && *projected_ == state;
  if (!unchanged) {
    std::size_t size = 0;
    try {
      validateAudioPanelState(state);
      size = canonicalJSONSize(state);
    } catch (const std::exception&) {
      fail(Failure::stateRejected);
      return;
    }
    if (size > kStateLimit) {
      fail(Failure::stateRejected);
      return;
    }
  }
  // A closing card shows no other recording: the close goes on at once.
  if (dismissalToken_ && (!isTrueAt(state, "active") || epochOf(state) != dismissalEpoch_)) {
    close();
    return;
  }
  if (unchanged) return;
  // Held through a shared pointer to const, so sent_ can keep the last state sent without a copy
  // while projected_ moves on.
  projected_ =
      owned ? std::make_shared<const json>(std::move(*owned)) : std::make_shared<const json>(state);
  // The new state brings its own elapsedSeconds, so the next clock value is compared with that
  // one.
  lastClockSeconds_.reset();
  if (loaded_) sendChanges();
}

// The page holds the state last sent (the engine runs page calls in order),
// so a later state can go as what changed since.
void AudioPanelHost::sendChanges(std::optional<std::int64_t> clock) {
  std::optional<AudioPanelLiveUpdate> update;
  // When the step from the sent state to the new one cannot be told as a live change, the whole
  // state goes out at once, without waiting for the interval.
  if (bootstrapped_ && sent_) update = AudioPanelLiveUpdate::between(*sent_, *projected_);
  if (!update) {
    send();
    return;
  }
  // Spaces live changes by kLiveInterval. With the last push 40 ms ago the timer waits the
  // interval less 40 ms; states published meanwhile start no second timer, and when it fires the
  // newest one is sent. A clock value skips the wait.
  if (!clock && sentAt_) {
    const Nanoseconds due = *sentAt_ + kLiveInterval;
    const Nanoseconds now = environment_.executor->clock().now(ClockKind::continuous);
    if (now < due) {
      if (liveTimer_.isRunning()) return;
      liveTimer_.start(*environment_.executor, ClockKind::continuous, due - now, [this] {
        if (!stopped_ && projected_) sendChanges();
      });
      return;
    }
  }
  sendLive(*update, clock);
}

void AudioPanelHost::sendLive(const AudioPanelLiveUpdate& update,
                              std::optional<std::int64_t> clock) {
  // A revision above kMaxSafeInteger would no longer be exact in the page's JavaScript, so nothing
  // is sent once that value is reached.
  if (stopped_ || !projected_ || revision_ >= kMaxSafeInteger) return;
  liveTimer_.cancel();
  // The push names the revision it builds on: after 7 it goes out as revision 8 with base 7, so a
  // page that holds something else can refuse it.
  const std::int64_t base = revision_;
  const std::int64_t revision = ++revision_;
  std::optional<std::int64_t> epoch = projectedEpoch();
  json elapsed = projected_->at("elapsedSeconds");
  // The larger value wins: a projected 40 with a clock of 42 sends 42, while a clock behind the
  // state changes nothing.
  if (clock && elapsed.is_number_integer() && *clock > elapsed.get<std::int64_t>())
    elapsed = *clock;
  json value = {{"nonce", validator_->nonce()},
                {"revision", revision},
                {"base", base},
                {"epoch", epoch.value_or(0)},
                {"elapsedSeconds", std::move(elapsed)},
                {"partialText", projected_->at("partialText")}};
  if (update.transcriptChanged)
    value["transcript"] = {{"drop", update.drop}, {"keep", update.keep}, {"rows", update.rows}};
  sent_ = projected_;
  sentAt_ = environment_.executor->clock().now(ClockKind::continuous);
  std::int64_t presentation = presentationRevision_;
  callPage<AudioPanelHost>(
      *web_, AudioPanelPage::live(std::move(value)), weakFactory_.weakPtr(),
      [revision, epoch, presentation](AudioPanelHost* host, const PageCallResult& result) {
        if (!host) return;
        // A refused live change is no failure, unlike a refused full state; the whole state is
        // sent in its place.
        if (result.isTrue())
          host->stateAnswered(false, revision, epoch, presentation, result);
        else
          host->liveRefused(revision);
      });
}

// A page that could not apply the changes (it holds another state) is sent
// the whole state, unless a later push is on its way.
void AudioPanelHost::liveRefused(std::int64_t revision) {
  if (stopped_ || revision != revision_) return;
  send();
}

// Sends the whole state under a new revision. The first such push is the bootstrap, and it alone
// carries the tab and mode as well; later changes of those go through sendPresentation().
void AudioPanelHost::send() {
  if (stopped_ || !projected_ || revision_ >= kMaxSafeInteger) return;
  std::int64_t revision = ++revision_;
  bool bootstrap = !bootstrapped_;
  if (bootstrap && startup_.stage == Stage::navigation) startup_.stage = Stage::bootstrap;
  // Commands are admitted from now on, before the page has answered.
  bootstrapped_ = true;
  liveTimer_.cancel();
  sent_ = projected_;
  sentAt_ = environment_.executor->clock().now(ClockKind::continuous);
  json value = {{"nonce", validator_->nonce()}, {"state", *projected_}, {"revision", revision}};
  if (bootstrap)
    value["presentation"] = {{"tab", rawValue(presentationTab_)},
                             {"mode", rawValue(presentationMode_)},
                             {"revision", presentationRevision_}};
  std::optional<std::int64_t> epoch = projectedEpoch();
  std::int64_t presentation = presentationRevision_;
  PageFunctionCall push = bootstrap ? AudioPanelPage::bootstrap(std::move(value))
                                    : AudioPanelPage::receive(std::move(value));
  callPage<AudioPanelHost>(*web_, std::move(push), weakFactory_.weakPtr(),
                           [bootstrap, revision, epoch, presentation](
                               AudioPanelHost* host, const PageCallResult& result) {
                             if (host)
                               host->stateAnswered(bootstrap, revision, epoch, presentation,
                                                   result);
                           });
}

// Notes the page's answer and moves on: first a waiting presentation, then the reveal. If revision
// 4 is already under way, an answer to 3 raises the acknowledged mark but cannot start the reveal.
void AudioPanelHost::stateAnswered(bool bootstrap, std::int64_t revision,
                                   std::optional<std::int64_t> epoch, std::int64_t presentation,
                                   const PageCallResult& result) {
  if (stopped_) return;
  if (!result.isTrue()) {
    fail(bootstrap ? Failure::bootstrapRejected : Failure::stateRejected);
    return;
  }
  stateAcknowledgedRevision_ = std::max(stateAcknowledgedRevision_, revision);
  if (bootstrap) {
    // The bootstrap carried this presentation along, so it needs no call of its own.
    presentationSentRevision_ = std::max(presentationSentRevision_, presentation);
    if (startup_.stage == Stage::bootstrap) startup_.stage = Stage::ready;
  }
  WeakPtr<AudioPanelHost> alive = weakFactory_.weakPtr();
  sendPresentation();
  if (!alive || stopped_) return;
  if (revision == revision_ && projectedEpoch() == epoch && presentation == presentationRevision_) {
    markInitialPresentationReady();
    if (!alive || !tell(alive, &AudioPanelOwner::panelNoteControlsRendered)) return;
    presentWhenReady();
    return;
  }
  // A state published while the bootstrap was on its way overtook it.
  if (bootstrap && initialPresentationReadyPending_) send();
}

// Sends just the seconds, without a new revision. The value is dropped unless the panel is visible
// and the page has answered the newest state and presentation; as each call carries the full
// elapsed time, the next one makes up for it.
void AudioPanelHost::publishRecordingClock(std::int64_t epoch, const std::string& state,
                                           std::int64_t seconds) {
  if (stopped_ || closed_ || !loaded_ || !bootstrapped_ || !presentationGate_->isPresented() ||
      cardHidden() || dismissalToken_)
    return;
  if (presentationMode_ != AudioPanelMode::recordingDetails) return;
  if (stateAcknowledgedRevision_ != revision_ || presentationSentRevision_ != presentationRevision_)
    return;
  if (!projectedActive() || projectedEpoch() != epoch) return;
  const json* captureState = member(*projected_, "captureState");
  if (!captureState || *captureState != state || (state != "RECORDING" && state != "NETWORK_WAIT"))
    return;
  std::int64_t shown =
      integer(member(*projected_, "elapsedSeconds"), 0, kMaxSafeInteger).value_or(0);
  // Time on the page only moves forward: with elapsedSeconds 40 and a last tick of 42, a 41 or 42
  // is dropped and 43 is sent.
  if (seconds <= lastClockSeconds_.value_or(0) || seconds <= shown) return;
  lastClockSeconds_ = seconds;
  sentAt_ = environment_.executor->clock().now(ClockKind::continuous);
  // Changes already waiting for the interval leave together with this tick, in one page call
  // instead of two.
  if (liveTimer_.isRunning()) {
    sendChanges(seconds);
    return;
  }
  json value = {{"nonce", validator_->nonce()},
                {"epoch", epoch},
                {"revision", revision_},
                {"presentationRevision", presentationRevision_},
                {"elapsedSeconds", seconds}};
  callPage(*web_, AudioPanelPage::clock(std::move(value)), nullptr);
}

// Sends the state again although it has not changed, which publish() would skip, so that the
// page's answer can bring the owner a new panelNoteControlsRendered. Both ids have to match the
// editor in the projected state.
bool AudioPanelHost::reacknowledgeTemplateEditor(const std::string& generation,
                                                 const std::string& draft) {
  VERIFY(environment_.executor->isCurrent());
  if (stopped_ || closed_ || !loaded_ || !bootstrapped_ || cardHidden() ||
      presentationMode_ != AudioPanelMode::templateEditor || !projectedActive())
    return false;
  const json* editor = member(*projected_, "templateEditor");
  const std::string* shownGeneration = editor ? stringAt(*editor, "editingGeneration") : nullptr;
  const std::string* shownDraft = editor ? stringAt(*editor, "clientDraftId") : nullptr;
  if (!shownGeneration || !shownDraft || *shownGeneration != generation || *shownDraft != draft)
    return false;
  send();
  return true;
}

// --- presentation ---

void AudioPanelHost::present(AudioPanelTab tab, AudioPanelMode mode) {
  // Going from the docked card to a sheet or back conceals the surface, lays it out anew and needs
  // a new reveal. From one sheet to another only a new presentation revision is sent and the
  // surface stays as it is.
  if (stopped_ || presentationRevision_ > kMaxSafeInteger - 1) return;
  cancelRecordingDismissal(mode == AudioPanelMode::recordingDetails);
  const bool wasDocked = presentationMode_ == AudioPanelMode::recordingDetails;
  presentationTab_ = modal(mode) ? AudioPanelTab::summary : tab;
  presentationMode_ = mode;
  ++presentationRevision_;
  // Outdates a gate check or input answer that was begun for the earlier presentation.
  ++currentVisibilityRevision_;
  lastClockSeconds_.reset();
  if (wasDocked != (mode == AudioPanelMode::recordingDetails)) inputReady_ = false;
  WeakPtr<AudioPanelHost> alive = weakFactory_.weakPtr();
  if (wasDocked != (mode == AudioPanelMode::recordingDetails)) {
    // The docked card and the sheet are different layouts: the page stays
    // concealed until it has painted the new one.
    if (mount_) mount_->setBackdropShown(false);
    presentationGate_->conceal(surface_);
    // revealed() has cancelled the start-up timer, so the new layout needs a timeout of its own.
    armPresentationTimeout();
    focusWhenPresented_ = focusWhenPresented_ || modal(mode);
    if (!tell(alive, &AudioPanelOwner::panelVisualPresentationChanged)) return;
    if (mount_ && mount_->mounted()) mountCard();
  }
  if (!tell(alive, &AudioPanelOwner::panelPresentationChanged)) return;
  sendPresentation();
}

// One presentation is in flight at a time, and only after the newest state was acknowledged.
// Returning early loses nothing: stateAnswered() and presentationAnswered() both call this again.
void AudioPanelHost::sendPresentation() {
  if (stopped_ || !loaded_ || !bootstrapped_ || startup_.stage != Stage::ready) return;
  if (stateAcknowledgedRevision_ != revision_ || presentationInFlight_) return;
  if (presentationSentRevision_ >= presentationRevision_) return;
  std::optional<std::int64_t> epoch = projectedEpoch();
  if (!projectedActive() || !epoch) return;
  std::int64_t presentation = presentationRevision_;
  presentationInFlight_ = true;
  json value = {{"nonce", validator_->nonce()},
                {"epoch", *epoch},
                {"presentation",
                 {{"tab", rawValue(presentationTab_)},
                  {"mode", rawValue(presentationMode_)},
                  {"revision", presentation}}}};
  callPage<AudioPanelHost>(
      *web_, AudioPanelPage::present(std::move(value), !presentationGate_->isPresented()),
      weakFactory_.weakPtr(),
      [presentation, epoch](AudioPanelHost* host, const PageCallResult& result) {
        if (host) host->presentationAnswered(presentation, epoch, result);
      });
}

void AudioPanelHost::presentationAnswered(std::int64_t presentation,
                                          std::optional<std::int64_t> epoch,
                                          const PageCallResult& result) {
  if (stopped_) return;
  // Cleared before anything else, or the calls to sendPresentation() below would return at once.
  presentationInFlight_ = false;
  const bool current = projectedEpoch() == epoch && presentation == presentationRevision_;
  if (!result.isTrue()) {
    // A refusal is a failure only for the current epoch and presentation. If the mode has changed
    // since, the newer one is simply sent.
    if (current)
      fail(Failure::stateRejected);
    else
      sendPresentation();
    return;
  }
  presentationSentRevision_ = std::max(presentationSentRevision_, presentation);
  WeakPtr<AudioPanelHost> alive = weakFactory_.weakPtr();
  sendPresentation();
  if (!alive || stopped_ || !current) return;
  markInitialPresentationReady();
  if (!alive || !tell(alive, &AudioPanelOwner::panelNoteControlsRendered)) return;
  presentWhenReady();
}

// Clears its flag once. From then on stateAnswered() no longer follows an overtaken bootstrap with
// another full state.
void AudioPanelHost::markInitialPresentationReady() {
  if (!initialPresentationReadyPending_ || stopped_ || closed_ || startup_.stage != Stage::ready)
    return;
  if (stateAcknowledgedRevision_ != revision_ ||
      presentationSentRevision_ != presentationRevision_ || !projectedActive())
    return;
  initialPresentationReadyPending_ = false;
}

void AudioPanelHost::presentWhenReady() {
  if (closed_ || stopped_ || presentationGate_->isPresented() || settingsObscured_ || !loaded_ ||
      startup_.stage != Stage::ready)
    return;
  if (stateAcknowledgedRevision_ != revision_ ||
      presentationSentRevision_ < presentationRevision_ || !projectedActive())
    return;
  WeakPtr<AudioPanelHost> weak = weakFactory_.weakPtr();
  // Remembers the three revisions at the start of the check. A state push, a mode change or the
  // settings raise one of them and turn this false, so an outdated picture is not taken for the
  // current one.
  auto current = [weak, revision = revision_, presentation = presentationRevision_,
                  visibility = currentVisibilityRevision_] {
    AudioPanelHost* self = weak.get();
    return self && !self->closed_ && !self->stopped_ && !self->settingsObscured_ &&
           self->revision_ == revision && self->presentationRevision_ == presentation &&
           self->currentVisibilityRevision_ == visibility && self->projectedActive();
  };
  auto surface = modal(presentationMode_) ? WKPresentationGate::Surface::audioModal
                                          : WKPresentationGate::Surface::audioRecording;
  presentationGate_->settle(web_, surface_, surface, current, [weak](bool ok) {
    AudioPanelHost* self = weak.get();
    if (!self) return;
    if (ok)
      self->revealed();
    else
      self->fail(Failure::stateRejected);
  });
}

void AudioPanelHost::revealed() {
  presentationGate_->reveal();
  enableInputWhenDrawn();
  if (mount_) mount_->setBackdropShown(true);
  startupWatchdog_.cancel();
  WeakPtr<AudioPanelHost> alive = weakFactory_.weakPtr();
  if (!tell(alive, &AudioPanelOwner::panelVisualPresentationChanged)) return;
  if (!tell(alive, &AudioPanelOwner::panelNoteControlsRendered)) return;
  if (focusWhenPresented_) {
    // The wish is used up even when the window is not the key window, so a panel that appears in
    // the background does not pull the focus to itself later.
    focusWhenPresented_ = false;
    if (surface_->isShownInVisibleWindow() && surface_->isInKeyWindow()) bringToFront();
  }
}

// inputReady_ turns true only after the page has answered this call. The visibility revision is
// captured with it, so an answer that belongs to an earlier visibility is ignored.
void AudioPanelHost::enableInputWhenDrawn() {
  inputReady_ = false;
  const std::int64_t visibility = currentVisibilityRevision_;
  callPage<AudioPanelHost>(
      *web_, AudioPanelPage::inputReady(json{{"nonce", validator_->nonce()}}),
      weakFactory_.weakPtr(), [visibility](AudioPanelHost* host, const PageCallResult& result) {
        if (!host || host->stopped_ || !result.isTrue() ||
            host->currentVisibilityRevision_ != visibility ||
            !host->presentationGate_->isPresented())
          return;
        host->inputReady_ = true;
        tell(host->weakFactory_.weakPtr(), &AudioPanelOwner::panelNoteControlsRendered);
      });
}

void AudioPanelHost::bringToFront() {
  if (closed_ || settingsObscured_) return;
  if (presentationGate_->isPresented())
    web_->focus();
  else
    focusWhenPresented_ = true;
}

// Hides the panel while the settings cover it. States are still taken and sent meanwhile, so the
// page is up to date when the panel returns.
void AudioPanelHost::setSettingsObscured(bool obscured) {
  if (closed_ || obscured == settingsObscured_) return;
  // A dismissal cannot play out under the settings, so it is finished at once, completion
  // included.
  if (obscured && dismissalToken_) {
    finishRecordingDismissal(*dismissalToken_);
    if (closed_) return;
  }
  settingsObscured_ = obscured;
  ++currentVisibilityRevision_;
  if (obscured) inputReady_ = false;
  if (obscured) surface_->releaseFocus();
  web_->setVisible(!obscured);
  if (mount_) mount_->setHidden(obscured);
  if (obscured) {
    presentationGate_->cancel();
    return;
  }
  presentWhenReady();
  if (presentationGate_->isPresented() && modal(presentationMode_)) web_->focus();
}

void AudioPanelHost::setModalityStatus(std::optional<std::string> text) {
  if (closed_) return;
  modalityStatus_ = std::move(text);
  if (mount_) mount_->setStatusLine(modalityStatus_);
}

// --- dismissal of the recording details ---

void AudioPanelHost::dismissRecordingDetails(std::function<void()> onBegin,
                                             std::function<void()> completion) {
  // Plays the closing animation and then calls completion; closing the host is left to the caller.
  // On a closed host or a sheet there is nothing to animate, and completion runs without onBegin.
  if (closed_ || stopped_ || presentationMode_ != AudioPanelMode::recordingDetails) {
    if (completion) completion();
    return;
  }
  if (dismissalToken_) return;
  // Names this one run, so a late page answer or timer of an earlier dismissal no longer matches
  // and is ignored.
  const std::string token = crypto::UUID::random().lowercaseString();
  dismissalToken_ = token;
  dismissalCompletion_ = std::move(completion);
  // take() compares against this epoch: an inactive state or one of another epoch closes the host
  // without waiting for the animation.
  dismissalEpoch_ = projectedEpoch();
  WeakPtr<AudioPanelHost> alive = weakFactory_.weakPtr();
  if (onBegin) onBegin();
  // onBegin is the caller's code and may have destroyed or closed the host, or cancelled this
  // dismissal.
  if (!alive || dismissalToken_ != token || closed_ || stopped_) return;
  const bool reduceMotion =
      environment_.desktopSettings && environment_.desktopSettings->prefersReducedMotion();
  if (settingsObscured_ || !loaded_ || !bootstrapped_ || startup_.stage != Stage::ready ||
      !projectedActive() || !surface_->isShownInVisibleWindow() || reduceMotion) {
    finishRecordingDismissal(token);
    return;
  }
  // Either this timer or the page's answer ends the dismissal; the first clears the token and the
  // other then finds no match. The answer's value is not read, so an animation cut short finishes
  // as well.
  dismissalWatchdog_.start(*environment_.executor, ClockKind::continuous, kDismissalTimeout,
                           [this, token] { finishRecordingDismissal(token); });
  callPage<AudioPanelHost>(*web_, PageFunctionCall{kDismissScript, {{"token", token}}},
                           weakFactory_.weakPtr(),
                           [token](AudioPanelHost* host, const PageCallResult&) {
                             if (host) host->finishRecordingDismissal(token);
                           });
  tell(alive, &AudioPanelOwner::panelNoteControlsRendered);
}

// `token` can refer to the string inside dismissalToken_, as in setSettingsObscured(), so it is
// not read after the clearing. The completion is moved out first, because clearing drops it, and
// runs last, because it may end the host.
void AudioPanelHost::finishRecordingDismissal(const std::string& token) {
  if (dismissalToken_ != token || closed_ || stopped_) return;
  auto completion = std::move(dismissalCompletion_);
  clearRecordingDismissal();
  if (completion) completion();
}

// Unlike finishing, cancelling drops the completion without calling it.
void AudioPanelHost::cancelRecordingDismissal(bool reveal) {
  if (!dismissalToken_) return;
  clearRecordingDismissal();
  if (loaded_ && !stopped_)
    callPage(*web_, PageFunctionCall{kCancelDismissScript, {{"reveal", reveal}}}, nullptr);
}

void AudioPanelHost::clearRecordingDismissal() {
  dismissalToken_.reset();
  dismissalEpoch_.reset();
  dismissalCompletion_ = nullptr;
  dismissalWatchdog_.cancel();
}

}  // namespace norvale
