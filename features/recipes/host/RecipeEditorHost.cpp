/*
 * Pushes recipe states into the editor page and takes its commands back. A published state is
 * checked and kept as canonical bytes, then sent in a numbered envelope once the page has loaded.
 * When the page confirms the newest active state, the gate settles the view and reveals it, which
 * stops the startup watchdog and lets commands through. Breakages go through fail(), which closes
 * the host before it tells the owner. Answers can arrive after close(), so page-call and gate
 * callbacks check closed_ before they act.
 */
#include "features/recipes/host/RecipeEditorHost.h"

#include <utility>

#include "base/bridge/Binding.h"
#include "base/check/Verify.h"
#include "base/files/BoundedRead.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/recipes/rules/RecipeEditorPageChecks.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/EditorPaneMount.h"
#include "platform/ui/PaneSurface.h"
#include "platform/web/FixedFileScheme.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// 1,048,576 bytes; bounds both the injected script and the files served by the scheme.
constexpr std::size_t kFileLimit = 1 << 20;

std::string url(std::string_view path) {
  return std::string(kRecipeEditorScheme) + "://app/" + std::string(path);
}

}  // namespace

// The validator takes its clock from environment_, not from the parameter, which has been moved
// from by then. This relies on environment_ being declared before validator_.
RecipeEditorHost::RecipeEditorHost(RecipeEditorHostEnvironment environment)
    : environment_(std::move(environment)),
      validator_(Binding().nonce(), environment_.validatorClock) {
  VERIFY(environment_.webViews && environment_.executor && environment_.mountFor);
  // The one failure of construction: no script, no host.
  const std::string script =
      files::readFileBoundedAsString(environment_.root / "recipe-editor.js", kFileLimit);
  gate_ = std::make_unique<WKPresentationGate>(*environment_.executor);

  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  // The script is injected, never served: only the page and its style
  // sheet have a URL.
  configuration.schemes.push_back(
      FixedFileScheme(std::string(kRecipeEditorScheme), environment_.root,
                      {{url("index.html"), "text/html", "index.html", {}},
                       {url("recipe-editor.css"), "text/css", "recipe-editor.css", {}}},
                      kFileLimit)
          .registration());
  // Painted on the CPU like the other panes.
  configuration.compositing = WebViewCompositing::withoutGPU;
  web_ = std::shared_ptr<WebView>(environment_.webViews->makeWebView(std::move(configuration)));
  mount_ = environment_.mountFor(*web_);
  VERIFY(mount_);
  surface_ = mount_->surface();
  VERIFY(surface_);

  const WeakPtr<RecipeEditorHost> weak = weakFactory_.weakPtr();
  web_->setListener(listenerFactory_.weakPtr());
  web_->addScriptMessageHandler(kHandler, [weak](const ScriptMessage& message) {
    if (RecipeEditorHost* self = weak.get()) self->receive(message);
  });
  web_->addUserScript(script, UserScriptInjectionTime::documentEnd);
  surface_->setBackgroundColor(environment_.pageColor);
  // Concealed before present() can mount the pane, so an unfinished page is not shown.
  gate_->conceal(surface_);
}

// Destruction is not a failure, so the owner's callback is dropped before the teardown.
RecipeEditorHost::~RecipeEditorHost() {
  onFailure = nullptr;
  close();
}

bool RecipeEditorHost::revealed() const {
  return gate_->isPresented();
}

// Reads the last accepted state, which the page may not have confirmed yet. No state, or an
// "active" that is missing or not a boolean, counts as inactive.
bool RecipeEditorHost::projectedActive() const {
  if (!projected_) return false;
  const json* active = member(*projected_, "active");
  return active != nullptr && active->is_boolean() && active->get<bool>();
}

void RecipeEditorHost::present() {
  if (closed_ || presented_) return;
  presented_ = true;
  mount_->mount();
  const WeakPtr<RecipeEditorHost> weak = weakFactory_.weakPtr();
  // Only the reveal or close() stops this timer. A page that loads well but gets nothing except
  // inactive states therefore fails too when the time is up.
  watchdog_.start(*environment_.executor, ClockKind::uptime, kStartupTimeout, [weak] {
    if (RecipeEditorHost* self = weak.get()) self->fail();
  });
  web_->load(std::string(kRecipeEditorIndexURL));
}

// States published before the load replace one another, so the page starts with the latest. A
// state that fails its check ends the host instead of being skipped.
void RecipeEditorHost::publish(const json& state, bool force) {
  if (closed_) return;
  std::string bytes;
  try {
    validateRecipeEditorState(state);
    bytes = canonicalJSONData(state);
  } catch (const std::exception&) {
    return fail();
  }
  // The comparison is with the last accepted state, whether or not it has been sent.
  if (!force && lastData_ && *lastData_ == bytes) return;
  projected_ = state;
  lastData_ = std::move(bytes);
  if (loaded_) send();
}

// Reached from publish() and from loadFinished(), whichever comes second: a load without a state
// sends nothing, and the next publish() does.
void RecipeEditorHost::send() {
  if (closed_ || !loaded_ || !projected_) return;
  // A page that can no longer be told a newer state is a broken pane.
  if (revision_ >= kMaxRevision) return fail();
  const std::int64_t sent = ++revision_;
  json envelope = {{"protocol_version", 1},
                   {"nonce", validator_.nonce()},
                   {"revision", sent},
                   {"state", *projected_}};
  try {
    // The limit covers the whole envelope, so the nonce and revision use up part of the 262,144
    // bytes.
    if (canonicalJSONSize(envelope) > kStateLimit) return fail();
  } catch (const std::exception&) {
    return fail();
  }
  const bool first = !bootstrapped_;
  // Set when the call is made, not when it is answered: a state sent in between already goes to
  // the receive function, and the bootstrap runs once.
  bootstrapped_ = true;
  PageFunctionCall call;
  call.body = first ? "return window.norvaleRecipeEditorBootstrap(value)"
                    : "return window.norvaleRecipeEditorReceive(value)";
  call.function = first ? "norvaleRecipeEditorBootstrap" : "norvaleRecipeEditorReceive";
  call.arguments = {{"value", std::move(envelope)}};
  const WeakPtr<RecipeEditorHost> weak = weakFactory_.weakPtr();
  // An answer other than true fails the host even for an older revision. Settling is stricter: if
  // 1 and 2 are both outstanding, the answer to 1 finds revision_ at 2 and starts nothing.
  web_->callPageFunction(std::move(call), [weak, sent](PageCallResult result) {
    RecipeEditorHost* self = weak.get();
    if (self == nullptr || self->closed_) return;
    if (!result.isTrue()) return self->fail();
    if (self->gate_->isPresented()) return;
    // A later send starts its own settle, which supersedes this one.
    if (self->projectedActive() && sent == self->revision_) self->settle(sent);
  });
}

void RecipeEditorHost::settle(std::int64_t sent) {
  const WeakPtr<RecipeEditorHost> weak = weakFactory_.weakPtr();
  // Turns false as soon as a newer state is sent or the host closes, so an outdated settle can be
  // told from the current one.
  auto current = [weak, sent] {
    RecipeEditorHost* self = weak.get();
    return self != nullptr && !self->closed_ && self->revision_ == sent && self->projectedActive();
  };
  gate_->settle(web_, surface_, WKPresentationGate::Surface::recipe, current, [weak](bool ok) {
    RecipeEditorHost* self = weak.get();
    if (self == nullptr || self->closed_) return;
    if (!ok) return self->fail();
    self->gate_->reveal();
    self->watchdog_.cancel();
    // Focus is taken only in a visible key window, so a reveal in the background does not pull the
    // keyboard away.
    if (self->surface_->isShownInVisibleWindow() && self->surface_->isInKeyWindow())
      self->mount_->focus();
  });
  // The view may not be laid out in its window yet (no size, no window):
  // the gate then asks nothing, so ask again shortly.
  if (!gate_->isSettling() && !gate_->isPresented()) {
    // Each retry goes through settle() again and may post another, until the gate starts, a newer
    // revision takes over or the host closes.
    environment_.executor->postAfter(ClockKind::uptime, kSettleRetry, [weak, sent] {
      RecipeEditorHost* self = weak.get();
      if (self != nullptr && !self->closed_ && !self->gate_->isPresented() &&
          !self->gate_->isSettling() && self->revision_ == sent && self->projectedActive())
        self->settle(sent);
    });
  }
}

void RecipeEditorHost::freshSnapshot(
    std::function<void(std::optional<RecipeEditorSnapshot>)> completion) {
  // Here `completion` runs before freshSnapshot() returns; otherwise it runs when the page call is
  // answered.
  if (closed_ || !loaded_ || !bootstrapped_) return completion(std::nullopt);
  PageFunctionCall call;
  call.body = "return window.norvaleRecipeEditorSnapshot()";
  call.function = "norvaleRecipeEditorSnapshot";
  const WeakPtr<RecipeEditorHost> weak = weakFactory_.weakPtr();
  web_->callPageFunction(
      std::move(call), [weak, completion = std::move(completion)](PageCallResult result) {
        RecipeEditorHost* self = weak.get();
        if (self == nullptr || self->closed_ || !result.succeeded || !result.value.is_object())
          return completion(std::nullopt);
        std::optional<RecipeEditorSnapshot> snapshot;
        try {
          // The size is checked before parsing. An oversized or malformed draft gives no snapshot
          // and leaves the host open.
          if (canonicalJSONSize(result.value) <= kStateLimit)
            snapshot = RecipeEditorSnapshot::parse(result.value);
        } catch (const std::exception&) {
          snapshot.reset();
        }
        completion(std::move(snapshot));
      });
}

void RecipeEditorHost::receive(const ScriptMessage& message) {
  // The engine names no frame or world: the handler lives only in the
  // private world, the script only in the top frame, and the document must
  // still be the editor page.
  if (closed_ || !loaded_ || !bootstrapped_ || !gate_->isPresented()) return;
  if (!recipeEditorURL(std::string_view(message.pageURL), false)) return;
  RecipeEditorCommand command;
  try {
    command = validator_.admit(message.body);
  } catch (const std::exception&) {
    return;
  }
  // The epoch comes from the last accepted state. Once a state with epoch 2 is published, a
  // command still stamped 1 is dropped, even if the page has not yet seen the new state.
  const json* epoch = projected_ ? member(*projected_, "contextEpoch") : nullptr;
  if (epoch == nullptr || integer(epoch, 1, kMaxSafeInteger) != command.contextEpoch) return;
  // A copy: the owner may close or drop this host from inside it.
  if (std::function<void(const RecipeEditorCommand&)> handler = onCommand) handler(command);
}

NavigationDecision RecipeEditorHost::decideNavigation(const NavigationAction& action) {
  return !closed_ && action.frame == NavigationFrame::main &&
                 recipeEditorURL(std::string_view(action.url), false)
             ? NavigationDecision::allow
             : NavigationDecision::refuse;
}

// Judges by the view's current URL, not by the argument. A repeated finish is ignored, so it
// cannot send the state twice.
void RecipeEditorHost::loadFinished(const std::string&) {
  if (closed_ || loaded_) return;
  // Otherwise nothing happens here and the watchdog ends it.
  if (!recipeEditorURL(std::string_view(web_->currentURL()), false)) return;
  loaded_ = true;
  send();
}

void RecipeEditorHost::fail() {
  if (closed_) return;
  // Moved out first because close() clears onFailure. The call comes last because the owner may
  // destroy this host inside it, so no member may be touched afterwards.
  std::function<void()> failure = std::move(onFailure);
  close();
  if (failure) failure();
}

void RecipeEditorHost::close() {
  if (closed_) return;
  // Set before the teardown, so that anything the steps below call back into returns at once and a
  // nested close() does nothing.
  closed_ = true;
  gate_->cancel();
  watchdog_.cancel();
  web_->stopLoading();
  web_->removeScriptMessageHandler(kHandler);
  mount_->unmount();
  onCommand = nullptr;
  onFailure = nullptr;
  projected_.reset();
  lastData_.reset();
}

}  // namespace norvale
