#include "features/chat/host/ChatPaneHost.h"

#include <utility>

#include "base/bridge/Binding.h"
#include "base/check/Verify.h"
#include "base/files/BoundedRead.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/chat/host/ChatPage.h"
#include "features/chat/rules/ChatLayoutMetrics.h"
#include "features/chat/rules/ChatStateValidation.h"
#include "features/chat/rules/ChatValidator.h"
#include "platform/ui/ChatPanelMount.h"
#include "platform/web/FixedFileScheme.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kScriptLimit = 4 * 1024 * 1024;
constexpr std::size_t kStateLimit = 2097152;
constexpr double kHomeHeight = 260;
constexpr double kExpandedHomeHeight = 520;

bool chatURL(const std::string& url, bool resource) {
  return url == "norvale-jp-chat://bundle/index.html" ||
         (resource && url == "norvale-jp-chat://bundle/chat.css");
}

}  // namespace

ChatPaneHost::ChatPaneHost(ChatPaneHostEnvironment environment)
    : environment_(std::move(environment)) {
  VERIFY(environment_.webViews && environment_.executor && environment_.mountFor);
  const std::filesystem::path& root = environment_.packagedRoot;
  // The one failure of construction: no script, no host.
  std::string script = files::readFileBoundedAsString(root / "chat.js", kScriptLimit);
  Binding binding;
  validator_ = std::make_unique<ChatValidator>(binding.nonce(), environment_.validatorClock);

  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  FixedFileScheme scheme(
      "norvale-jp-chat", root,
      {{"norvale-jp-chat://bundle/index.html", "text/html", "index.html", nullptr},
       {"norvale-jp-chat://bundle/chat.css", "text/css", "chat.css", nullptr}},
      kScriptLimit);
  configuration.schemes.push_back(scheme.registration());
  // Drawn on the CPU: a GPU-composited view taller than its clipping parent
  // painted nothing, and the answer grows a step every second while polled.
  configuration.compositing = WebViewCompositing::withoutGPU;
  web_ = std::shared_ptr<WebView>(environment_.webViews->makeWebView(std::move(configuration)));
  mount_ = environment_.mountFor(*web_);
  VERIFY(mount_);

  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  WebViewEvents events;
  events.decideNavigation = [weak](const NavigationAction& action) {
    ChatPaneHost* self = weak.get();
    return self ? self->decideNavigation(action) : NavigationDecision::refuse;
  };
  events.loadCommitted = [weak](const std::string&) {
    ChatPaneHost* self = weak.get();
    if (self && !chatURL(self->web_->currentURL(), false)) self->fail("CHAT_NAVIGATION_FAILED");
  };
  events.loadFinished = [weak](const std::string&) {
    if (ChatPaneHost* self = weak.get()) self->didFinish();
  };
  events.loadFailed = [weak](const LoadFailure&) {
    if (ChatPaneHost* self = weak.get()) self->fail("CHAT_NAVIGATION_FAILED");
  };
  events.webProcessTerminated = [weak] {
    if (ChatPaneHost* self = weak.get()) self->fail("CHAT_PROCESS_TERMINATED");
  };
  web_->setEvents(std::move(events));
  web_->addScriptMessageHandler("chat", [weak](const ScriptMessage& message) {
    if (ChatPaneHost* self = weak.get()) self->receive(message);
  });
  web_->addUserScript(script, UserScriptInjectionTime::documentEnd);
  web_->setTransparentBackground(true);
  mount_->onWindowClosing = [weak] {
    ChatPaneHost* self = weak.get();
    if (!self || self->closed_) return;
    self->close();
    if (auto closed = self->hooks_.onClose) closed();
  };
}

ChatPaneHost::~ChatPaneHost() {
  hooks_ = {};
  close();
}

const std::string& ChatPaneHost::nonceForTesting() const {
  return validator_->nonce();
}

std::optional<std::int64_t> ChatPaneHost::projectedEpoch() const {
  if (!projected_) return std::nullopt;
  return integer(member(*projected_, "epoch"), 1, kMaxSafeInteger);
}

// --- showing ---

void ChatPaneHost::show(bool home, bool activate) {
  if (closed_ || stopped_) return;
  home_ = home;
  mount_->mount(home ? ChatPanelMount::Layout::home : ChatPanelMount::Layout::note);
  applyVisibility();
  if (!started_) {
    started_ = true;
    WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
    startupTimer_.start(*environment_.executor, ClockKind::uptime, kStartupTimeout, [weak] {
      ChatPaneHost* self = weak.get();
      if (self && !self->presented_) self->fail("CHAT_STARTUP_TIMEOUT");
    });
    web_->load(kPageURL);
  }
  if (activate) bringToFront();
}

void ChatPaneHost::showInline() {
  // No inline chat in the shell page in this build: the pane fails at once,
  // later and once, so its owner forgets it.
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  environment_.executor->post([weak] {
    if (ChatPaneHost* self = weak.get()) self->fail("CHAT_INLINE_UNAVAILABLE");
  });
}

void ChatPaneHost::applyVisibility() {
  if (!mount_->mounted()) return;
  mount_->setHidden(homeSuspended_ || obscured_ || settingsObscured_);
  if (home_) {
    const bool expanded =
        projected_ && member(*projected_, "expanded") && (*projected_)["expanded"] == true;
    mount_->setHeight(expanded ? kExpandedHomeHeight : kHomeHeight);
  }
}

bool ChatPaneHost::isPresented() const {
  return presented_ && !stopped_ && mount_->mounted() && !homeSuspended_ && !obscured_ &&
         !settingsObscured_;
}

void ChatPaneHost::bringToFront() {
  if (closed_ || stopped_) return;
  mount_->focus();
  web_->focus();
}

void ChatPaneHost::suspendHome() {
  homeSuspended_ = true;
  applyVisibility();
}

void ChatPaneHost::resumeHome(bool activate) {
  homeSuspended_ = false;
  applyVisibility();
  if (activate) bringToFront();
}

void ChatPaneHost::setHomeLayout(bool, bool obscured) {
  obscured_ = obscured;
  applyVisibility();
}

void ChatPaneHost::setSettingsObscured(bool obscured) {
  settingsObscured_ = obscured;
  applyVisibility();
}

void ChatPaneHost::close() {
  if (closed_) return;
  closed_ = true;
  stopped_ = true;
  startupTimer_.cancel();
  mount_->onPointerPress = nullptr;
  mount_->onWindowClosing = nullptr;
  mount_->unmount();
  web_->stopLoading();
  web_->removeScriptMessageHandler("chat");
  // Every question still open is answered with none, later.
  auto pending = std::move(receipts_);
  receipts_.clear();
  for (auto& [ticket, receipt] : pending) {
    auto completion = std::move(receipt.completion);
    environment_.executor->post([completion] { completion(std::nullopt); });
  }
}

void ChatPaneHost::fail(const std::string& code) {
  if (stopped_) return;
  stopped_ = true;
  startupTimer_.cancel();
  log::warning(log::Domain::chat, "the chat pane failed: " + code);
  if (auto failed = hooks_.onFailure) failed(code);
}

// --- the page ---

NavigationDecision ChatPaneHost::decideNavigation(const NavigationAction& action) {
  const bool allowed =
      !loaded_ && !stopped_ && action.frame == NavigationFrame::main && chatURL(action.url, false);
  return allowed ? NavigationDecision::allow : NavigationDecision::refuse;
}

void ChatPaneHost::didFinish() {
  if (loaded_ || stopped_ || !chatURL(web_->currentURL(), false)) return;
  loaded_ = true;
  if (projected_) send();
}

void ChatPaneHost::publish(const json& snapshot) {
  if (stopped_) return;
  std::string data;
  try {
    validateChatState(snapshot);
    data = canonicalJSONData(snapshot);
  } catch (const std::exception&) {
    fail("CHAT_STATE_REJECTED");
    return;
  }
  if (data.size() > kStateLimit) {
    fail("CHAT_STATE_REJECTED");
    return;
  }
  // The state is published far more often than it changes while polling.
  if (lastData_ && *lastData_ == data) return;
  lastData_ = std::move(data);
  projected_ = snapshot;
  applyVisibility();
  if (loaded_) send();
}

void ChatPaneHost::send() {
  if (stopped_ || !projected_ || revision_ >= kMaxSafeInteger) return;
  const std::int64_t revision = ++revision_;
  const bool bootstrap = !bootstrapped_;
  bootstrapped_ = true;
  json value = {{"nonce", validator_->nonce()}, {"state", *projected_}, {"revision", revision}};
  PageFunctionCall push =
      bootstrap ? ChatPage::bootstrap(std::move(value)) : ChatPage::receive(std::move(value));
  callPage<ChatPaneHost>(*web_, std::move(push), weakFactory_.weakPtr(),
                         [revision](ChatPaneHost* host, const PageCallResult& result) {
                           if (host) host->stateAnswered(revision, result);
                         });
}

void ChatPaneHost::stateAnswered(std::int64_t revision, const PageCallResult& result) {
  if (stopped_) return;
  if (!result.isTrue()) {
    fail("CHAT_STATE_REJECTED");
    return;
  }
  if (!presented_) {
    presented_ = true;
    startupTimer_.cancel();
  }
  (void)revision;
}

void ChatPaneHost::receive(const ScriptMessage& message) {
  if (stopped_ || !loaded_ || !bootstrapped_) return;
  // The engine names neither frame nor origin: the view's current URL stands
  // for both (the handler exists only in the private world of the top frame).
  if (!chatURL(message.pageURL, false)) return;
  std::optional<ChatCommand> command;
  try {
    command = validator_->admit(message.body);
  } catch (const BridgeFailure& failure) {
    log::reportBadMessage("chat", failure.code());
    return;
  }
  if (command->action == "NAVIGATION_BARRIER") {
    barrier_ = command->payload["operation"].get<std::string>();
    return;
  }
  // A command made for another state of the chat is dropped.
  if (projectedEpoch() != command->contextEpoch) return;
  if (command->action == "LAYOUT_METRICS") {
    if (const auto metrics = ChatLayoutMetrics::read(command->payload)) {
      const ChatContentSizing::Measurement measurement{static_cast<double>(metrics->extraHeight),
                                                       static_cast<double>(metrics->minimumHeight)};
      if (sizing_.dragging)
        sizing_.pending = measurement;
      else
        sizing_.measurement = measurement;
    }
    return;
  }
  if (command->action == "CLOSE") {
    if (auto close = hooks_.onRequestClose) close();
    return;
  }
  if (auto handle = hooks_.onCommand) handle(*command);
}

// --- questions to the page ---

void ChatPaneHost::ask(PageFunctionCall call, ChatReceiptCompletion completion) {
  if (stopped_ || !loaded_ || !bootstrapped_) {
    environment_.executor->post([completion] { completion(std::nullopt); });
    return;
  }
  const std::uint64_t ticket = nextReceipt_++;
  auto timer = std::make_unique<OneShotTimer>();
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  timer->start(*environment_.executor, ClockKind::uptime, kAnswerTimeout, [weak, ticket] {
    if (ChatPaneHost* self = weak.get()) self->answerReceipt(ticket, nullptr);
  });
  receipts_[ticket] = PendingReceipt{std::move(completion), std::move(timer)};
  callPage<ChatPaneHost>(*web_, std::move(call), weak,
                         [ticket](ChatPaneHost* host, const PageCallResult& result) {
                           if (host) host->answerReceipt(ticket, &result);
                         });
}

void ChatPaneHost::answerReceipt(std::uint64_t ticket, const PageCallResult* result) {
  auto found = receipts_.find(ticket);
  if (found == receipts_.end()) return;
  ChatReceiptCompletion completion = std::move(found->second.completion);
  receipts_.erase(found);
  std::optional<ChatNavigationReceipt> receipt;
  if (result && result->succeeded && keys(result->value, {"text", "epoch"})) {
    const std::string* text = stringAt(result->value, "text");
    const auto epoch = integer(member(result->value, "epoch"), 0, kMaxSafeInteger);
    if (text && epoch) receipt = ChatNavigationReceipt{*text, *epoch};
  }
  completion(std::move(receipt));
}

void ChatPaneHost::prepareClose(ChatReceiptCompletion completion) {
  ask(ChatPage::prepareClose(), std::move(completion));
}

void ChatPaneHost::prepareNavigation(const std::string& operation, bool allowSelectedJob,
                                     ChatReceiptCompletion completion) {
  barrier_.reset();
  ask(allowSelectedJob ? ChatPage::prepareSelectedClose(operation)
                       : ChatPage::prepareNavigation(operation),
      std::move(completion));
}

bool ChatPaneHost::navigationReady() const {
  return loaded_ && bootstrapped_ && !stopped_;
}

bool ChatPaneHost::navigationContextCurrent(const std::string& operation) const {
  return barrier_ == operation && !stopped_;
}

void ChatPaneHost::releaseNavigation(const std::string& operation) {
  if (barrier_ != operation) return;
  barrier_.reset();
  if (!stopped_ && loaded_) callPage(*web_, ChatPage::releaseNavigation(), nullptr);
}

}  // namespace norvale
