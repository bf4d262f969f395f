/*
 * Hosts one local page in a web view and keeps it in step with native state. publish() checks and
 * stores a state; send() pushes it with a nonce and a rising revision; the page's answer returns
 * through call() to pushAnswered(), and an accepted push leads to the first reveal. Commands come
 * the other way through receive(), once the first push has gone out. Methods that act on a page's
 * answer first check the host's state again, since it may have moved on meanwhile. The page loads
 * only after start(); fail() stops the host and close() tears it down.
 */
#include "NorvaleJP/shell/ShellHost.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "NorvaleJP/shell/ShellOverlayWebView.h"
#include "NorvaleJP/shell/ShellScheme.h"
#include "NorvaleJP/shell/ShellStateSlots.h"
#include "core/base/Verify.h"
#include "core/bridge/Binding.h"
#include "core/files/BoundedRead.h"
#include "core/panes/PaneSurface.h"
#include "core/panes/WKDocumentModality.h"
#include "core/panes/WKPresentationGate.h"
#include "core/shell/ShellCommand.h"
#include "core/shell/ShellURL.h"
#include "core/shell/ShellValidator.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"
#include "strict-json/BridgeValues.h"
#include "strict-json/CanonicalJSON.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kScriptLimit = 4 * 1024 * 1024;
constexpr double kModalityTimeout = 3.0;

// The pointer reaches into `object` and is valid only while that value lives unchanged. A missing
// key and a value of another type both give null.
const std::string* stringAt(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool isTrueAt(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// The screen name alone is not enough: with `active` missing or false the screen counts as not
// shown.
bool shows(const json& state, std::string_view screen) {
  const std::string* value = stringAt(state, "screen");
  return value && *value == screen && isTrueAt(state, "active");
}

std::optional<std::int64_t> contextEpochOf(const json& state) {
  return integer(member(state, "contextEpoch"), INT64_MIN, INT64_MAX);
}

// Runs `callback` (a copy, since it may replace itself) and tells whether the
// host survived it.
template <typename Callback>
bool notify(const std::weak_ptr<ShellHost*>& alive, const Callback& callback) {
  if (!callback) return !alive.expired();
  auto copy = callback;
  copy();
  return !alive.expired();
}

}  // namespace

// Prepares everything but loads nothing; that waits for start(). The view is concealed in the last
// line and shown only when settlePresentation() reveals it.
ShellHost::ShellHost(ShellHostEnvironment environment,
                     std::optional<std::filesystem::path> resourceOverride,
                     std::optional<SummaryMenuOpeningModality> summaryMenuOpeningModality,
                     bool navigationPopupOnly)
    : environment_(std::move(environment)), self_(std::make_shared<ShellHost*>(this)) {
  VERIFY(environment_.webViews && environment_.executor && environment_.surfaceFor);
  presentationGate_ = std::make_unique<WKPresentationGate>(*environment_.executor);
  Binding binding;
  validator_ = environment_.validatorClock
                   ? std::make_unique<ShellValidator>(binding.nonce(), *environment_.validatorClock)
                   : std::make_unique<ShellValidator>(binding.nonce());
  summaryMenuOpeningModality_ = summaryMenuOpeningModality;
  navigationPopupOnly_ = navigationPopupOnly;
  std::filesystem::path root = resourceOverride ? *resourceOverride : environment_.packagedRoot;
  resourceRoot_ = root.string();
  // The one failure of construction: no script, no host.
  std::string script = files::readFileBoundedAsString(root / "shell.js", kScriptLimit);

  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  configuration.schemes.push_back(ShellScheme(root).registration());
  web_ = std::shared_ptr<WebView>(environment_.webViews->makeWebView(std::move(configuration)));
  surface_ = environment_.surfaceFor(*web_);
  VERIFY(surface_);

  // The callbacks below hold this weak handle, not the host. self_ is a shared cell with the
  // host's address, so a callback that comes after the host is gone gets null from lock() and does
  // nothing, or refuses the navigation.
  std::weak_ptr<ShellHost*> weak = self_;
  WebViewEvents events;
  events.decideNavigation = [weak](const NavigationAction& action) {
    auto self = weak.lock();
    return self ? (*self)->decideNavigation(action) : NavigationDecision::refuse;
  };
  events.loadCommitted = [weak](const std::string&) {
    if (auto self = weak.lock()) (*self)->didCommit();
  };
  events.loadFinished = [weak](const std::string&) {
    if (auto self = weak.lock()) (*self)->didFinish();
  };
  events.loadFailed = [weak](const LoadFailure&) {
    if (auto self = weak.lock()) (*self)->fail();
  };
  events.webProcessTerminated = [weak] {
    if (auto self = weak.lock()) (*self)->fail();
  };
  web_->setEvents(std::move(events));
  overlayView_ = std::make_shared<ShellOverlayWebView>();
  overlayView_->passesNoteInput = [weak](UIPoint point, std::optional<PointerInput> input) {
    auto self = weak.lock();
    return self && (*self)->passesNoteEditorInput(point, input);
  };

  documentModality_ =
      std::make_unique<WKDocumentModality>(*environment_.executor, kModalityTimeout);
  // The callback is copied out before it runs, because it may replace or clear onModalityFailure
  // while running.
  documentModality_->onFailure = [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto callback = (*self)->onModalityFailure) callback();
  };
  documentModality_->attach(web_, std::nullopt);

  // Both names lead to receive(), which picks the validator's check by name. close() removes the
  // same two one by one, so a name added here has to be added there and to the test in receive().
  for (const char* name : {"shell", "folderFilesText"}) {
    std::string handlerName = name;
    web_->addScriptMessageHandler(handlerName, [weak, handlerName](const ScriptMessage& message) {
      if (auto self = weak.lock()) (*self)->receive(handlerName, message);
    });
  }
  web_->addUserScript(script, UserScriptInjectionTime::documentEnd);
  web_->setTransparentBackground(true);
  presentationGate_->conceal(surface_);
}

ShellHost::~ShellHost() {
  close();
}

const std::string& ShellHost::nonceForTesting() const {
  return validator_->nonce();
}

bool ShellHost::isPresented() const {
  return presentationGate_->isPresented();
}

// Loads the page and arms a watchdog. If nothing has been revealed after kPresentationTimeout,
// whether the page never loaded, never answered or never settled, the host fails. A second call
// replaces the running timer.
void ShellHost::start() {
  if (presentationTimeout_) environment_.executor->cancel(presentationTimeout_);
  std::weak_ptr<ShellHost*> weak = self_;
  presentationTimeout_ =
      environment_.executor->postAfter(ClockKind::continuous, kPresentationTimeout, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto& host = **self;
        host.presentationTimeout_ = 0;
        if (!host.closed_ && !host.stopped_ && !host.presentationGate_->isPresented()) host.fail();
      });
  web_->load(kPageURL);
}

// The first lines run on every call, the rest once. The guard is closed_ and not stopped_, so a
// host that has already failed still gets its full teardown.
void ShellHost::close() {
  presentationGate_->cancel();
  if (presentationTimeout_) environment_.executor->cancel(presentationTimeout_);
  presentationTimeout_ = 0;
  onFirstPresentation = nullptr;
  if (closed_) return;
  closed_ = true;
  // Set before stopLoading(), so a load failure raised by the stop returns from fail() without
  // effect.
  stopped_ = true;
  projected_.reset();
  lastData_.reset();
  onCommand = nullptr;
  onFailure = nullptr;
  documentModality_->detach();
  onModalityFailure = nullptr;
  web_->stopLoading();
  web_->removeScriptMessageHandler("shell");
  web_->removeScriptMessageHandler("folderFilesText");
  web_->setEvents({});
  web_->removeFromParent();
}

// Setting stopped_ first makes a second fail() return at once, so onFailure is run at most once.
// Dropping projected_ makes epochMatches() false from here on. The view is only hidden; close()
// still has to detach and remove it.
void ShellHost::fail() {
  if (stopped_) return;
  stopped_ = true;
  projected_.reset();
  lastData_.reset();
  web_->setVisible(false);
  notify(self_, onFailure);
}

// --- navigation ---

NavigationDecision ShellHost::decideNavigation(const NavigationAction& action) {
  // The page is loaded exactly once and never navigates anywhere, not even
  // to itself again; a frame the engine cannot name counts as a subframe.
  bool allowed = !loaded_ && !stopped_ && action.frame == NavigationFrame::main &&
                 shellURL(action.url, ShellURLUse::page);
  return allowed ? NavigationDecision::allow : NavigationDecision::refuse;
}

// decideNavigation() judged the requested URL; this judges the one that arrived, and any other
// page ends the host.
void ShellHost::didCommit() {
  if (!shellURL(web_->currentURL(), ShellURLUse::page)) fail();
}

// Only the first finish counts. A state published earlier was merely stored, and goes out here as
// revision 1; if there is none, send() returns and the first publish() does the bootstrap. The
// composer clearance may also have been set before the page was loaded, so it is applied here too.
void ShellHost::didFinish() {
  if (loaded_ || stopped_) return;
  if (!shellURL(web_->currentURL(), ShellURLUse::page)) return;
  loaded_ = true;
  std::weak_ptr<ShellHost*> alive = self_;
  documentModality_->documentReady();
  if (alive.expired()) return;
  send(std::nullopt);
  if (alive.expired()) return;
  applyHomeComposerClearance();
}

// --- command intake ---

void ShellHost::receive(const std::string& name, const ScriptMessage& message) {
  if (stopped_ || !loaded_ || !bootstrapped_) return;
  // The engine names neither frame nor origin: the view's current URL stands
  // for both (the handlers exist only in the private world of the top frame).
  if (!shellURL(message.pageURL, ShellURLUse::page)) return;
  if (name != "shell" && name != "folderFilesText") return;
  std::optional<ShellCommand> command;
  try {
    command = name == "folderFilesText" ? validator_->admitFolderText(message.body)
                                        : validator_->admit(message.body);
  } catch (...) {
    return;  // every refusal is silent
  }
  // The opening number is kept for summaryMenuClosed(), which gives focus back only if its own
  // opening is still the latest. Without a valid integer the stored value is empty and matches no
  // opening.
  if (command->action() == "OPEN_SUMMARY_MENU") {
    const json* opening = member(command->payload(), "opening");
    summaryMenuOpening_ = integer(opening, INT64_MIN, INT64_MAX);
  }
  if (auto callback = onCommand) callback(*command);
}

// --- state publish and push ---

void ShellHost::publish(const json& state,
                        std::optional<std::map<std::string, std::int64_t>> audioOpenerRebind) {
  // A state that fails the slot check, cannot be serialised or is too large ends the host instead
  // of leaving the page on an older one. Before the page is loaded states are only stored, so of
  // several just the last is sent.
  if (stopped_) return;
  if (!shellStateSlotsAccepted(state, environment_.wires)) {
    fail();
    return;
  }
  std::string data;
  try {
    data = canonicalJSONData(state);
  } catch (const std::exception&) {
    fail();
    return;
  }
  if (data.size() > kStateLimit) {
    fail();
    return;
  }
  // A state with the same canonical bytes as the last one takes no new revision. republish() goes
  // around this check.
  if (lastData_ && *lastData_ == data) return;
  lastData_ = std::move(data);
  projected_ = state;
  const std::string* screen = stringAt(state, "screen");
  // Leaving the note withdraws the pointer pass-through at once, without waiting for the page to
  // answer.
  if (!screen || *screen != "NOTE") presentedNoteBody_ = false;
  if (loaded_) send(std::move(audioOpenerRebind));
}

void ShellHost::republish() {
  if (isBootstrapped()) send(std::nullopt);
}

// Each push outdates those before it: pushAnswered() drops an answer whose revision is no longer
// the latest. With pushes 4 and 5 under way, a refusal of 4 is ignored while a refusal of 5 ends
// the host. Once revision_ reaches kMaxSafeInteger nothing more is pushed.
void ShellHost::send(std::optional<std::map<std::string, std::int64_t>> audioOpenerRebind) {
  if (stopped_ || !projected_) return;
  if (revision_ >= kMaxSafeInteger) return;
  std::int64_t revision = ++revision_;
  bool bootstrap = !bootstrapped_;
  // Commands are admitted from now on, before the page has answered.
  bootstrapped_ = true;
  json value = {{"nonce", validator_->nonce()}, {"state", *projected_}, {"revision", revision}};
  // Only the first push names a special presentation; an opening modality wins over the folder
  // popup when both are set.
  if (revision == 1) {
    if (summaryMenuOpeningModality_) {
      value["presentation"] = "summary-menu";
      value["openingModality"] = std::string(rawValue(*summaryMenuOpeningModality_));
    } else if (navigationPopupOnly_) {
      value["presentation"] = "folder-navigation-popup";
    }
  }
  std::string script = bootstrap ? "return window.norvaleShellBootstrap(value)"
                                 : "return window.norvaleShellReceive(value)";
  json arguments = {{"value", std::move(value)}};
  // The first push leaves the rebind out. Later it runs in the same script just before the receive
  // call, so the page has rebound its opener when it sees the new state.
  if (audioOpenerRebind && revision > 1) {
    json rebind = json::object();
    for (const auto& [key, number] : *audioOpenerRebind) rebind[key] = number;
    arguments["rebind"] = std::move(rebind);
    script = "window.norvaleShellRebindAudioOpener(rebind);" + script;
  }
  json pushed = *projected_;
  call(std::move(script), std::move(arguments),
       [revision, pushed = std::move(pushed)](ShellHost* host, const PageCallResult& result) {
         if (host) host->pushAnswered(revision, pushed, result.isTrue());
       });
}

// Takes the page's answer to the latest push; anything but true ends the host. After acceptance
// the note input is confirmed and the popup may take focus. The reveal comes last, so on the first
// accepted push both callbacks run while the view is still concealed.
void ShellHost::pushAnswered(std::int64_t revision, const json& state, bool accepted) {
  if (closed_ || stopped_ || revision_ != revision) return;
  if (!accepted) {
    fail();
    return;
  }
  std::weak_ptr<ShellHost*> alive = self_;
  confirmNoteInputPresentation(state, revision);
  if (!notify(alive, onNoteControlsRendered)) return;
  focusNavigationPopupOnce();
  if (!notify(alive, onProjectionAcknowledged)) return;
  if (!stopped_ && !presentationGate_->isPresented()) settlePresentation(revision);
}

// `current` tells the gate whether this settlement still matters: it is false once a newer push
// has gone out or the host has stopped, closed or gone. As long as nothing is revealed, each
// accepted push starts a settlement of its own.
void ShellHost::settlePresentation(std::int64_t revision) {
  std::weak_ptr<ShellHost*> weak = self_;
  auto current = [weak, revision] {
    auto self = weak.lock();
    return self && !(*self)->closed_ && !(*self)->stopped_ && (*self)->revision_ == revision;
  };
  presentationGate_->settle(
      web_, surface_, WKPresentationGate::Surface::shell, current, [weak](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        auto& host = **self;
        if (!ok) {
          host.fail();
          return;
        }
        host.presentationGate_->reveal();
        if (host.presentationTimeout_)
          host.environment_.executor->cancel(host.presentationTimeout_);
        host.presentationTimeout_ = 0;
        // focusHome() leaves this wish when it is called before the reveal. It is spent here even
        // if the window is hidden or not key, so the page does not grab focus at some later time.
        if (host.focusHomeWhenPresented_) {
          host.focusHomeWhenPresented_ = false;
          if (host.surface_->isShownInVisibleWindow() && host.surface_->isInKeyWindow())
            host.focusShell();
        }
        notify(weak, host.onFirstPresentation);
      });
}

// Runs a function body in the page, with values passed as named arguments and not pasted into the
// text. `answer` runs even when the host is gone, then with a null host, so an answer that owes
// someone a completion can still deliver it. A null `answer` ignores the result.
void ShellHost::call(std::string body, json arguments,
                     std::function<void(ShellHost*, const PageCallResult&)> answer) {
  PageFunctionCall pageCall;
  pageCall.body = std::move(body);
  pageCall.arguments = std::move(arguments);
  std::weak_ptr<ShellHost*> weak = self_;
  web_->callPageFunction(std::move(pageCall),
                         [weak, answer = std::move(answer)](PageCallResult result) {
                           auto self = weak.lock();
                           if (answer) answer(self ? *self : nullptr, result);
                         });
}

// --- focus and opener restoration ---

void ShellHost::focusShell() {
  web_->focus();
}

std::uint64_t ShellHost::windowID() const {
  return surface_->windowID();
}

// Zero stands for no window. A view that had no window when a call began therefore never passes,
// not even if it still has none.
bool ShellHost::sameWindow(std::uint64_t window) const {
  return window != 0 && surface_->windowID() == window;
}

// Both parts are needed: the wish for modality may already be withdrawn while its acknowledgement
// is still due.
bool ShellHost::notInert() const {
  return !documentModality_->desired() && documentModality_->acknowledged();
}

bool ShellHost::epochMatches(std::int64_t epoch) const {
  if (!projected_) return false;
  auto current = contextEpochOf(*projected_);
  return current && *current == epoch;
}

void ShellHost::focusHome() {
  if (!running()) return;
  if (presentationGate_->isPresented())
    focusShell();
  else
    focusHomeWhenPresented_ = true;
}

// Unlike focusHome(), a request made before the reveal is dropped and not kept for later.
void ShellHost::focusMetadata() {
  if (!running() || !presentationGate_->isPresented()) return;
  focusShell();
  call("return window.norvaleShellFocusMetadata()", json::object(), nullptr);
}

void ShellHost::performHomeShortcut(const std::string& kind) {
  if (!running() || (kind != "SEARCH" && kind != "SIDEBAR")) return;
  focusHome();
  call("return window.norvaleShellHomeShortcut(kind)", {{"kind", kind}}, nullptr);
}

void ShellHost::captureAudioOpener(std::int64_t epoch, std::int64_t opening, bool summary) {
  if (!isBootstrapped() || !epochMatches(epoch)) return;
  audioOpenerOpening_ = opening;
  call("return window.norvaleShellCaptureAudioOpener(value)",
       {{"value",
         {{"epoch", epoch},
          {"opening", opening},
          {"kind", summary ? "summary" : "recording-details"}}}},
       nullptr);
}

// The conditions are checked before asking and again on the answer, because a new opening, epoch
// or window, or the caller's own canRestore, may have overtaken the request. The page is asked
// even without restoreFocus; only the native focus depends on it. An empty canRestore is a refusal
// here.
void ShellHost::restoreAudioOpener(std::int64_t capturedEpoch, std::int64_t epoch,
                                   std::int64_t opening, bool restoreFocus,
                                   std::function<bool()> canRestore) {
  if (!isBootstrapped() || audioOpenerOpening_ != opening || !epochMatches(epoch) || !canRestore ||
      !canRestore())
    return;
  auto window = windowID();
  call("return window.norvaleShellRestoreAudioOpener(value)",
       {{"value",
         {{"capturedEpoch", capturedEpoch},
          {"epoch", epoch},
          {"opening", opening},
          {"restoreFocus", restoreFocus}}}},
       [=](ShellHost* host, const PageCallResult& result) {
         if (!restoreFocus || !host || host->stopped_ || !host->sameWindow(window) ||
             host->audioOpenerOpening_ != opening || !host->epochMatches(epoch) || !canRestore() ||
             !result.isTrue())
           return;
         host->focusShell();
       });
}

// The page is told of the close without a check of epoch or opening; those matter only for giving
// focus back. If menu 7 reports its close after menu 8 was opened, the page hears of 7 but focus
// is not moved. An empty canRestore counts as consent here.
void ShellHost::summaryMenuClosed(std::int64_t epoch, std::int64_t opening, bool restoreFocus,
                                  std::function<bool()> canRestore) {
  if (!isBootstrapped()) return;
  auto window = windowID();
  call("return window.norvaleShellSummaryMenuClosed(value)",
       {{"value", {{"epoch", epoch}, {"opening", opening}, {"restoreFocus", restoreFocus}}}},
       [=](ShellHost* host, const PageCallResult& result) {
         if (!restoreFocus || !host || host->stopped_ || !host->sameWindow(window) ||
             host->summaryMenuOpening_ != opening || !host->epochMatches(epoch) ||
             !result.isTrue() || (canRestore && !canRestore()))
           return;
         host->focusShell();
       });
}

namespace {

// True only if the stored selection is the very one the caller names and can still be asked about.
// This revision belongs to the selection, not to the pushes counted in revision_. Only JSON
// integers match, so 3.0 is not taken for 3.
bool selectionAsks(const std::optional<json>& projected, std::int64_t epoch,
                   std::int64_t revision) {
  if (!projected) return false;
  const json* selection = member(*projected, "noteSelection");
  if (!selection || !selection->is_object()) return false;
  const json* epochValue = member(*selection, "epoch");
  const json* revisionValue = member(*selection, "revision");
  auto isInteger = [](const json* value) {
    return value && (value->is_number_integer() || value->is_number_unsigned());
  };
  return isInteger(epochValue) && epochValue->get<std::int64_t>() == epoch &&
         isInteger(revisionValue) && revisionValue->get<std::int64_t>() == revision &&
         isTrueAt(*selection, "canAsk");
}

}  // namespace

// When the first check fails, the completion hears false inside this very call, so the caller must
// be ready for that. Otherwise it hears the result after the page has answered, also when the host
// is gone by then.
void ShellHost::restoreNoteSelectionOpener(std::int64_t epoch, std::int64_t revision,
                                           std::function<void(bool)> completion) {
  if (!isBootstrapped() || !notInert() || !selectionAsks(projected_, epoch, revision)) {
    if (completion) completion(false);
    return;
  }
  auto window = windowID();
  call("return window.norvaleShellRestoreNoteSelectionOpener?.(value) ?? false",
       {{"value", {{"epoch", epoch}, {"revision", revision}}}},
       [=](ShellHost* host, const PageCallResult& result) {
         bool ok = host && !host->stopped_ && host->sameWindow(window) && host->notInert() &&
                   selectionAsks(host->projected_, epoch, revision) && result.isTrue();
         if (ok) host->focusShell();
         if (completion) completion(ok);
       });
}

void ShellHost::focusRecipeResult() {
  if (!running() || !presentationGate_->isPresented() || !projected_ ||
      !shows(*projected_, "RECIPES") || !notInert())
    return;
  focusShell();
  // The selectors are tried in order, and the first element that is enabled, has a box and lies
  // outside any inert part takes the focus. With `.recipe-run` disabled, for example, a button in
  // `.recipe-notice` is tried next.
  call(
      "if(document.documentElement.inert)return false;for(const selector of ['.recipe-detail "
      ".recipe-run','.recipe-notice button','.recipes-heading .recipe-secondary']){const "
      "node=Array.from(document.querySelectorAll(selector)).find(n=>!n.disabled&&n."
      "getClientRects().length>0&&!n.closest('[inert]'));if(node){node.focus();return "
      "document.activeElement===node}}return false",
      json::object(), nullptr);
}

void ShellHost::focusRecipeEditor(std::int64_t contextEpoch, std::int64_t recipeEpoch) {
  // The same guard runs before the call and on the answer, and takes the host as a parameter so
  // that `this` need not be captured. An open editor refuses the request, as focus should then not
  // go back to its opener.
  auto guard = [contextEpoch, recipeEpoch](const ShellHost& host) {
    if (!host.isBootstrapped() || !host.projected_ || !shows(*host.projected_, "RECIPES") ||
        !host.epochMatches(contextEpoch) || !host.notInert())
      return false;
    const json* recipe = member(*host.projected_, "recipeState");
    if (!recipe || !recipe->is_object()) return false;
    auto epoch = integer(member(*recipe, "epoch"), INT64_MIN, INT64_MAX);
    return epoch && *epoch == recipeEpoch && !isTrueAt(*recipe, "editorOpen");
  };
  if (!guard(*this)) return;
  auto window = windowID();
  call("return await window.norvaleShellRestoreRecipeEditorOpener(value)",
       {{"value", {{"contextEpoch", contextEpoch}, {"recipeEpoch", recipeEpoch}}}},
       [=](ShellHost* host, const PageCallResult& result) {
         if (!host || host->stopped_ || !host->sameWindow(window) || !guard(*host) ||
             !result.isTrue())
           return;
         host->focusShell();
       });
}

// The page function is awaited, so time can pass before the answer. `current` lets the caller
// withdraw meanwhile; an empty one counts as a refusal.
void ShellHost::restoreNavigationOpener(const std::string& openToken, std::int64_t context,
                                        std::int64_t popupRevision, std::function<bool()> current) {
  if (!running() || !current || !current() || !epochMatches(context)) return;
  auto window = windowID();
  call("return await window.norvaleShellRestoreFolderNavigationOpener(value)",
       {{"value",
         {{"openToken", openToken}, {"contextEpoch", context}, {"popupRevision", popupRevision}}}},
       [=](ShellHost* host, const PageCallResult& result) {
         if (!host || host->stopped_ || !host->sameWindow(window) || !current() ||
             !host->epochMatches(context) || !result.isTrue())
           return;
         host->focusShell();
       });
}

// Only asks the page for leave; nothing is closed here. A stopped host, a changed epoch or any
// answer but true means no. An early refusal reaches the completion inside this call.
void ShellHost::navigationPopupMayClose(const std::string& openToken, std::int64_t context,
                                        std::int64_t popupRevision,
                                        std::function<void(bool)> completion) {
  if (!running() || !epochMatches(context)) {
    if (completion) completion(false);
    return;
  }
  call("return window.norvaleShellFolderNavigationMayClose(value)",
       {{"value",
         {{"openToken", openToken}, {"contextEpoch", context}, {"popupRevision", popupRevision}}}},
       [=](ShellHost* host, const PageCallResult& result) {
         bool ok = host && !host->stopped_ && host->epochMatches(context) && result.isTrue();
         if (completion) completion(ok);
       });
}

namespace {

struct PopupIdentity {
  std::int64_t epoch = 0;
  std::string openToken;
  std::int64_t revision = 0;
};

// Gives an identity only for a popup whose status is OPEN; an epoch or revision below 1 counts as
// missing.
std::optional<PopupIdentity> openPopup(const std::optional<json>& projected) {
  if (!projected) return std::nullopt;
  auto epoch = integer(member(*projected, "contextEpoch"), 1, kMaxSafeInteger);
  const json* navigation = member(*projected, "folderNavigationState");
  if (!epoch || !navigation || !navigation->is_object()) return std::nullopt;
  const json* popup = member(*navigation, "popup");
  if (!popup || !popup->is_object()) return std::nullopt;
  const std::string* status = stringAt(*popup, "status");
  const std::string* token = stringAt(*popup, "openToken");
  auto revision = integer(member(*popup, "revision"), 1, kMaxSafeInteger);
  if (!status || *status != "OPEN" || !token || !revision) return std::nullopt;
  return PopupIdentity{*epoch, *token, *revision};
}

}  // namespace

// Tried after each accepted push until it succeeds once. navigationPopupFocusing_ keeps a second
// push from asking while an answer is due, and is cleared on success and failure alike, so a
// failed try can be repeated.
void ShellHost::focusNavigationPopupOnce() {
  if (!navigationPopupOnly_ || navigationPopupFocused_ || navigationPopupFocusing_ || stopped_)
    return;
  auto popup = openPopup(projected_);
  if (!popup) return;
  navigationPopupFocusing_ = true;
  call("return await window.norvaleShellFocusFolderNavigationPopup(value)",
       {{"value",
         {{"openToken", popup->openToken},
          {"contextEpoch", popup->epoch},
          {"popupRevision", popup->revision}}}},
       [popup = *popup](ShellHost* host, const PageCallResult& result) {
         if (!host) return;
         host->navigationPopupFocusing_ = false;
         if (host->stopped_ || host->navigationPopupFocused_ || !host->epochMatches(popup.epoch) ||
             !result.isTrue())
           return;
         // The popup may have been closed or replaced during the wait. If it was asked for at
         // revision 2 and is now at 3, the old answer does not count and a later push asks again.
         auto now = openPopup(host->projected_);
         if (!now || now->openToken != popup.openToken || now->revision != popup.revision) return;
         host->navigationPopupFocused_ = true;
         std::weak_ptr<ShellHost*> alive = host->self_;
         notify(alive, host->onNavigationPopupReady);
       });
}

// Two results look alike but differ: JSON null arrives as a value when the page has no such
// function, while nullopt means the host was not ready or had stopped, or the call failed.
void ShellHost::readSettingsDraftState(std::function<void(std::optional<json>)> completion) {
  if (!isBootstrapped()) {
    if (completion) completion(std::nullopt);
    return;
  }
  call(
      "return typeof window.norvaleSettingsDraftState === 'function' ? "
      "window.norvaleSettingsDraftState() : null",
      json::object(), [completion](ShellHost* host, const PageCallResult& result) {
        if (!completion) return;
        if (host && !host->stopped_ && result.succeeded)
          completion(result.value);
        else
          completion(std::nullopt);
      });
}

// Rounds up, then clamps: 40.2 becomes 41, 10 becomes 32 and 5000 becomes 4096. NaN and infinities
// are ignored and the earlier value stays. A value set before the page is loaded is kept for
// didFinish().
void ShellHost::setHomeComposerClearance(double height) {
  if (closed_ || !std::isfinite(height)) return;
  double value = std::clamp(std::ceil(height), 32.0, 4096.0);
  if (homeComposerClearance_ && *homeComposerClearance_ == value) return;
  homeComposerClearance_ = value;
  applyHomeComposerClearance();
}

void ShellHost::applyHomeComposerClearance() {
  if (!running() || closed_ || !homeComposerClearance_) return;
  call(
      "document.documentElement.style.setProperty('--home-composer-clearance',String(height)+'"
      "px');return true",
      {{"height", *homeComposerClearance_}}, nullptr);
}

// --- anchors ---

namespace {

// A box the page reported, read from `x`, `y` and the two size keys. Every
// value must be a finite JSON number (booleans are not numbers here), the
// origin not negative, the size positive, and the box inside `bounds` with
// 1 point of slack for the page's fractional layout.
std::optional<UIRect> pageBox(const json& value, const char* widthKey, const char* heightKey,
                              WebView::Size bounds) {
  if (!value.is_object()) return std::nullopt;
  double numbers[4];
  const char* keys[4] = {"x", "y", widthKey, heightKey};
  for (int i = 0; i < 4; ++i) {
    const json* number = member(value, keys[i]);
    if (!number || !number->is_number()) return std::nullopt;
    numbers[i] = number->get<double>();
    if (!std::isfinite(numbers[i])) return std::nullopt;
  }
  UIRect box{numbers[0], numbers[1], numbers[2], numbers[3]};
  if (box.x < 0 || box.y < 0 || !(box.width > 0) || !(box.height > 0)) return std::nullopt;
  // With bounds 400 wide, x 380.5 and width 20.5 end at 401 and pass, while width 21 ends at 401.5
  // and is refused. A box that passes is returned as reported, not trimmed.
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
  // Copies share one stored completion, so the timer's copy and the answer's copy compete and the
  // first wins. The store is emptied before the completion runs, so a call made from inside it
  // finds nothing.
  void operator()(std::optional<UIRect> rect) const {
    if (!*completion_) return;
    auto completion = std::move(*completion_);
    *completion_ = nullptr;
    completion(rect);
  }

 private:
  std::shared_ptr<ShellHost::AnchorCompletion> completion_;
};

// Waits for the next animation frame, or 100 ms if that comes first, since browsers can hold
// frames back for a page that is not shown. Without a pill the script returns null, which
// pageBox() turns into nullopt.
constexpr char kMetadataPillScript[] =
    "await new Promise(resolve=>{let "
    "id=setTimeout(resolve,100);requestAnimationFrame(()=>{clearTimeout(id);resolve()})});"
    "const b=document.querySelector('.note-page[data-active=true] .metadata-pill');"
    "if(!b)return null;const r=b.getBoundingClientRect();"
    "return {x:r.x,y:r.y,width:r.width,height:r.height};";

constexpr char kChatPillScript[] =
    "const b=document.querySelector('.note-page[data-active=true] .chat-pill');"
    "if(!b||b.disabled)return null;const r=b.getBoundingClientRect();"
    "return {x:r.x,y:r.y,width:r.width,height:r.height};";

}  // namespace

std::optional<std::int64_t> ShellHost::publishedEpoch() const {
  if (!projected_) return std::nullopt;
  return contextEpochOf(*projected_);
}

void ShellHost::readMetadataPillAnchor(AnchorCompletion completion) {
  readPillAnchor(kMetadataPillScript, false, std::move(completion));
}

void ShellHost::readNoteChatPillAnchor(AnchorCompletion completion) {
  readPillAnchor(kChatPillScript, true, std::move(completion));
}

// The page's answer and a timer compete for `once`, so a page that never answers does not leave
// the caller waiting, and a late answer is dropped. With `inContent` false the box stays in the
// view's coordinates; with true it is moved into the window's.
void ShellHost::readPillAnchor(const char* script, bool inContent, AnchorCompletion completion) {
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
  // Epoch, size and window are noted now and compared on the answer: if one has changed, the
  // measured box describes a layout that no longer stands.
  auto epoch = publishedEpoch();
  auto size = web_->size();
  auto window = windowID();
  call(script, json::object(),
       [once, epoch, size, window, inContent](ShellHost* host, const PageCallResult& result) {
         if (!host || host->stopped_ || host->closed_ || host->windowID() != window ||
             host->publishedEpoch() != epoch || !result.succeeded) {
           once(std::nullopt);
           return;
         }
         auto now = host->web_->size();
         if (now.width != size.width || now.height != size.height) {
           once(std::nullopt);
           return;
         }
         auto box = pageBox(result.value, "width", "height", now);
         if (!box || !inContent) {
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
         once(UIRect{box->x + placement->origin.x, box->y + placement->origin.y, box->width,
                     box->height});
       });
}

// The anchor is sought only in the full shell, on FOLDERS or on LIST with the MINE view. Unlike
// readPillAnchor() this arms no timer, so after the first checks the result depends on the page's
// answer alone.
void ShellHost::folderChatAnchor(const json& request, AnchorCompletion completion) {
  OnceCompletion once(std::move(completion));
  bool screenFits = false;
  if (projected_) {
    const std::string* screen = stringAt(*projected_, "screen");
    const std::string* view = stringAt(*projected_, "view");
    screenFits = screen && (*screen == "FOLDERS" || (*screen == "LIST" && view && *view == "MINE"));
  }
  if (!isBootstrapped() || navigationPopupOnly_ || summaryMenuOpeningModality_ || !screenFits ||
      !request.is_object() || contextEpochOf(request) != publishedEpoch()) {
    environment_.executor->post([once] { once(std::nullopt); });
    return;
  }
  auto window = windowID();
  call(
      "return window.norvaleShellFolderChatAnchor(value)", {{"value", request}},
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
        // A request with two keys needs an answer with six. The count and this echo check together
        // leave room for the four box keys and nothing else, which is why a request key named like
        // one of them is refused.
        for (const auto& [key, value] : request.items()) {
          const json* echoed = member(answer, key);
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
        // Clips the box to the window's content. A box from y 10 to 60 with an origin of -20 has
        // edges at -10 and 40, so top becomes 0 and the height 40. A box wholly outside has no
        // size left and gives nullopt.
        double left = std::max(box->x + placement->origin.x, 0.0);
        double top = std::max(box->y + placement->origin.y, 0.0);
        double right = std::min(box->maxX() + placement->origin.x, placement->content.width);
        double bottom = std::min(box->maxY() + placement->origin.y, placement->content.height);
        if (!(right > left) || !(bottom > top)) {
          once(std::nullopt);
          return;
        }
        once(UIRect{left, top, right - left, bottom - top});
      });
}

// The seven entries demanded of the answer are the three request keys, echoed unchanged, and x, y,
// w and h. Unlike folderChatAnchor(), the box stays in the view's coordinates and is not clipped.
void ShellHost::folderNavigationAnchor(const std::string& openToken, std::int64_t context,
                                       std::int64_t popupRevision, AnchorCompletion completion) {
  OnceCompletion once(std::move(completion));
  if (!running() || !epochMatches(context)) {
    environment_.executor->post([once] { once(std::nullopt); });
    return;
  }
  json request = {
      {"openToken", openToken}, {"contextEpoch", context}, {"popupRevision", popupRevision}};
  call("return await window.norvaleShellFolderNavigationAnchor(value)", {{"value", request}},
       [once, request, context](ShellHost* host, const PageCallResult& result) {
         if (!host || host->stopped_ || !host->epochMatches(context) || !result.succeeded ||
             !result.value.is_object() || result.value.size() != 7) {
           once(std::nullopt);
           return;
         }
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
  // A missing phase means no footer, just like HIDDEN. The action is judged the other way round: a
  // missing one still gives a footer, and only ENHANCE rules it out.
  if (!recording || !recording->is_object()) return false;
  const json* notes = member(*recording, "notes");
  if (!notes || !notes->is_object()) return false;
  const std::string* phase = stringAt(*notes, "phase");
  if (!phase || *phase == "HIDDEN") return false;
  const std::string* action = stringAt(*notes, "action");
  return !action || *action != "ENHANCE";
}

// Asks the page whether the note it has drawn matches the pushed state, and only then opens the
// way for passesNoteEditorInput(). A note already confirmed with the same footer is not asked
// about again. When the footer changes, the old value stays until the page confirms, and that
// mismatch blocks input in the meantime.
void ShellHost::confirmNoteInputPresentation(const json& state, std::int64_t revision) {
  if (!shows(state, "NOTE")) {
    presentedNoteBody_ = false;
    return;
  }
  bool footer = hasRecordingNotesFooter(member(state, "recording"));
  if (presentedNoteBody_ && presentedRecordingNotes_ == footer) return;
  call(
      "await new Promise(resolve=>{let "
      "id=setTimeout(resolve,100);requestAnimationFrame(()=>{clearTimeout(id);resolve()})});"
      "let page=document.querySelector('.note-page[data-active=true]');return "
      "!!page&&(page.dataset.recordingNotes==='true')===recording",
      {{"recording", footer}}, [revision, footer](ShellHost* host, const PageCallResult& result) {
        if (!host || host->closed_ || host->stopped_ || host->revision_ != revision ||
            !result.isTrue())
          return;
        host->presentedRecordingNotes_ = footer;
        host->presentedNoteBody_ = true;
      });
}

// Decides whether input at `point`, in the web view's coordinates, goes through to the note
// editor. While the page is unconfirmed, modality unsettled, the window hidden or a modal in the
// way, the answer is no; only after that does the position count.
bool ShellHost::passesNoteEditorInput(UIPoint point, std::optional<PointerInput> input) const {
  if (closed_ || stopped_ || !loaded_ || !bootstrapped_ || navigationPopupOnly_ ||
      summaryMenuOpeningModality_ || !presentedNoteBody_)
    return false;
  if (!projected_ || !shows(*projected_, "NOTE")) return false;
  if (!notInert()) return false;
  if (surface_->windowID() == 0 || !surface_->isShownInVisibleWindow()) return false;
  if (surface_->isBlockedByModal()) return false;
  auto size = web_->size();
  // Written as a positive test so that NaN is refused too. The far edges are outside: at width
  // 400, x 399.5 is in and 400 is not.
  if (!(point.x >= 0 && point.y >= 0 && point.x < size.width && point.y < size.height))
    return false;
  // The web view's coordinates start at the top left, like the page's.
  double fromTop = point.y;
  const json& state = *projected_;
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
  // 160 holds only when no noticeClearance is set. The top band then ends at 160 + 148 = 308: y
  // 307 is refused and y 308 goes on to the next checks.
  double clearance = 160;
  if (environment_.wires.noticeClearance)
    clearance = environment_.wires.noticeClearance(
        true, startupReady, recovery && recovery->is_object() ? *recovery : hidden,
        connection && connection->is_object() ? *connection : empty);
  if (fromTop < clearance + 148) return false;
  bool footer = hasRecordingNotesFooter(member(state, "recording"));
  if (footer != presentedRecordingNotes_) return false;
  // The order matters: scrolling passes anywhere below the top band, and other input passes in the
  // last 16 points at the right, both before the bottom band is looked at.
  if (input == PointerInput::scroll) return true;
  if (point.x >= size.width - 16) return true;
  // In a view 800 high, input passes while y is less than 668 with the footer and less than 716
  // without it; at exactly 668 the 132 left is not more than 132.
  return size.height - fromTop > (footer ? 132 : 84);
}

}  // namespace norvale
