/*
 * Runs the practice guide from the first load to its exit. load() assembles the page from the
 * bundled files, builds a fresh web view for it and arms a startup timer; from then on script
 * messages, navigation requests, the end of the web process and the timer drive the rest. Failures
 * go through showError(), which retires the view before the panel switches to its error view,
 * whose buttons lead back to load() or on to leave(). Callbacks of a web view carry the serial it
 * was made with, so late ones from a retired or replaced view change nothing.
 */
#include "features/onboarding/meeting-guide/host/MeetingGuidePresenter.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/Verify.h"
#include "base/check/WeakPtr.h"
#include "base/files/BoundedRead.h"
#include "features/onboarding/meeting-guide/host/MeetingGuidePanel.h"
#include "features/onboarding/meeting-guide/host/MeetingGuideScheme.h"
#include "features/onboarding/meeting-guide/rules/GuideResourceError.h"
#include "features/onboarding/meeting-guide/rules/MeetingGuideAdmission.h"
#include "features/onboarding/meeting-guide/rules/MeetingGuidePage.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

namespace {

// Runs in the guide's private world, in the top frame only. The page's own
// scripts cannot reach the handler; they leave one message on the root
// element and signal it with an event, and this script, which alone sees the
// handler, takes the message off and posts it. A sample frame runs in an
// opaque origin of its own and can reach neither the top document nor this
// world.
constexpr char kForwarder[] = R"JS((() => {
  "use strict";
  const attribute = "data-zunka-guide-message";
  document.addEventListener("zunka-meeting-guide", () => {
    const root = document.documentElement;
    if (!root) return;
    const message = root.getAttribute(attribute);
    root.removeAttribute(attribute);
    const handler = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.meetingGuide;
    if (typeof message === "string" && handler) handler.postMessage(message);
  }, true);
})();)JS";

// The tests spell out the same sentence, so a change of wording here has to be made there too.
std::string errorText(const std::string& message, const std::string& code) {
  return message + " 再読み込みするか、ガイドを閉じてください。（" + code + "）";
}

}  // namespace

struct MeetingGuidePresenter::State {
  // Hears one web view: its serial tells whether it is still the guide's.
  struct ViewListener final : WebViewListener {
    ViewListener(WeakPtr<MeetingGuidePresenter> presenter, std::uint64_t serial)
        : presenter(std::move(presenter)), serial(serial) {}

    // Null once the presenter is gone, its view is retired or a later load has replaced it. Both
    // checks on the view are needed: retire() empties `web` but leaves webSerial as it is, and a
    // reload fills `web` again but raises the serial, so a listener with serial 1 stays silent
    // once webSerial is 2.
    MeetingGuidePresenter* current() const {
      MeetingGuidePresenter* self = presenter.get();
      return self && self->state_->web && self->state_->webSerial == serial ? self : nullptr;
    }
    NavigationDecision decideNavigation(const NavigationAction& action) override {
      MeetingGuidePresenter* self = current();
      if (!self) return NavigationDecision::refuse;
      // The engine never reports a download as such: a navigation that
      // would become one is refused like any other outside the index.
      return MeetingGuideAdmission::allowNavigation(action.frame == NavigationFrame::main, false,
                                                    false, action.url, self->state_->index)
                 ? NavigationDecision::allow
                 : NavigationDecision::refuse;
    }
    void webProcessTerminated() override {
      if (MeetingGuidePresenter* self = current())
        self->showError("操作ガイドの表示が中断されました。", "GUIDE_PROCESS_TERMINATED");
    }

    WeakPtr<MeetingGuidePresenter> presenter;
    std::uint64_t serial;
    // Declared last, so it is destroyed before the other members of the listener.
    WeakPtrFactory<WebViewListener> factory{this};
  };

  explicit State(MeetingGuidePresenter* owner) : weak(owner) {}

  MeetingGuideEnvironment environment;
  std::filesystem::path resources;
  std::function<void(bool)> onExit;
  std::unique_ptr<MeetingGuidePanel> panel;
  std::unique_ptr<WebView> web;
  // Which web view a message or navigation belongs to: each load makes a
  // new view with the next serial.
  std::uint64_t webSerial = 0;
  // retire() leaves the listener in place, so webProcessTerminated() can retire the view through
  // showError() and still return into a living object. The next load() replaces it.
  std::unique_ptr<ViewListener> webListener;
  std::string index;
  OneShotTimer startupCheck;
  // Last member, so it goes first when State is destroyed, ahead of the panel and the view whose
  // callbacks hold weak pointers made here.
  WeakPtrFactory<MeetingGuidePresenter> weak;
};

MeetingGuidePresenter::MeetingGuidePresenter(MeetingGuideEnvironment environment,
                                             std::filesystem::path resources, UISize size,
                                             std::function<void(bool completed)> onExit)
    : state_(std::make_unique<State>(this)) {
  State& s = *state_;
  s.environment = std::move(environment);
  s.resources = std::move(resources);
  s.onExit = std::move(onExit);
  // The environment has to be complete, and construction has to happen on the executor's own
  // thread. The panel is made once here and kept across reloads, while each load makes a new web
  // view.
  VERIFY(s.environment.webViews && s.environment.executor && s.environment.makePanel && s.onExit);
  VERIFY(s.environment.executor->isCurrent());
  s.panel = s.environment.makePanel(kTitle, size);
  VERIFY(s.panel);
}

MeetingGuidePresenter::~MeetingGuidePresenter() {
  // Detaches the view while the panel and the listener still exist; the members are destroyed only
  // after this body.
  retire();
}

void MeetingGuidePresenter::load() {
  State& s = *state_;
  VERIFY(s.environment.executor->isCurrent());
  // load() is also the reload action, so the view and the timer of an earlier load go first. On
  // the first load there is no view to drop.
  retire();

  // Declared outside the try block because the page is used after it; each handler returns, so it
  // holds a value from there on.
  std::optional<MeetingGuidePage> page;
  try {
    const std::filesystem::path root = s.resources;
    page = MeetingGuidePage::assemble(
        [&root](const std::filesystem::path& relative) -> std::optional<std::string> {
          try {
            return files::readFileBoundedAsString(root / relative, MeetingGuideScheme::kFileLimit);
          } catch (const std::exception&) {
            // A failed read is turned into an empty answer, which leaves it to assemble() to
            // decide what it means. A missing guide.js, for example, comes back as a
            // GuideResourceError naming that file.
            return std::nullopt;
          }
        });
  } catch (const GuideResourceError& error) {
    showError("操作ガイドの同梱ファイル「" + error.component() + "」を読み込めませんでした。",
              "GUIDE_RESOURCE_READ_FAILED");
    return;
  } catch (const std::exception&) {
    showError("サンプルデータを準備できませんでした。", "GUIDE_SAMPLE_PREPARATION_FAILED");
    return;
  }

  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  configuration.schemes.push_back(
      MeetingGuideScheme(s.resources, std::move(page->bootstrapSource)).registration());
  s.web = s.environment.webViews->makeWebView(std::move(configuration));
  VERIFY(s.web);
  // Raised before the listener and the message handler are made, because both capture the new
  // value.
  const std::uint64_t serial = ++s.webSerial;
  // Set before the view starts loading, since decideNavigation() hands it to the policy, also for
  // the guide's own first request.
  s.index = MeetingGuideScheme::kIndexURL;
  WeakPtr<MeetingGuidePresenter> weak = s.weak.weakPtr();

  s.webListener = std::make_unique<State::ViewListener>(weak, serial);
  // The listener, the message handler and the user script are all in place before load() below, so
  // they cover the document from its start.
  s.web->setListener(s.webListener->factory.weakPtr());
  s.web->addScriptMessageHandler(kHandler, [weak, serial](const ScriptMessage& message) {
    MeetingGuidePresenter* self = weak.get();
    if (!self) return;
    State& state = *self->state_;
    const nlohmann::json body = message.body;
    // A message from a retired or replaced view is not dropped early; the first argument tells
    // admit() that the view is no longer current.
    switch (MeetingGuideAdmission::admit(state.web && state.webSerial == serial, message.pageURL,
                                         state.index, &body)) {
      case MeetingGuideAdmission::Message::ready:
        // "ready" only disarms the startup timer; the view stays and later messages still count.
        state.startupCheck.cancel();
        break;
      case MeetingGuideAdmission::Message::finish: {
        // Called through a local copy, because onExit may destroy the presenter and with it the
        // stored function. Nothing after the call may touch `self` or `state`.
        auto exit = state.onExit;
        exit(true);
        break;
      }
      case MeetingGuideAdmission::Message::unavailable:
        self->showError("サンプルの操作画面を表示できませんでした。", "GUIDE_RENDER_FAILED");
        break;
      case MeetingGuideAdmission::Message::ignored:
        break;
    }
  });
  // Injected at document start, so the forwarder is listening before the page's own scripts run
  // and can signal.
  s.web->addUserScript(kForwarder, UserScriptInjectionTime::documentStart);
  s.panel->setWebContent(*s.web);
  s.web->focus();
  s.web->load(s.index);

  // The bare `this` holds because the timer belongs to State and retire(), which the destructor
  // also calls, cancels it.
  s.startupCheck.start(*s.environment.executor, ClockKind::uptime, kReadyTimeout, [this] {
    showError("操作画面の準備が完了しませんでした。", "GUIDE_READY_TIMEOUT");
  });
}

// May be called repeatedly: a second call finds no view and only cancels the timer again. load(),
// showError() and the destructor all rely on that.
void MeetingGuidePresenter::retire() {
  State& s = *state_;
  VERIFY(s.environment.executor->isCurrent());
  s.startupCheck.cancel();
  if (s.web) {
    // The view leaves State before it is taken apart, so a callback that arrives during the
    // teardown finds `web` null and counts as stale. The view itself is destroyed at the end of
    // this block, after its handler and listener are gone.
    std::unique_ptr<WebView> web = std::move(s.web);
    web->removeScriptMessageHandler(kHandler);
    web->setListener({});
    web->stopLoading();
    web->removeFromParent();
  }
}

void MeetingGuidePresenter::leave() {
  // Copied for the same reason as on "finish": the call may destroy this presenter.
  auto exit = state_->onExit;
  exit(false);
}

void MeetingGuidePresenter::showError(const std::string& message, const std::string& code) {
  retire();
  // The actions are handed to the panel, so they hold weak pointers and do nothing if pressed
  // after the presenter is gone.
  WeakPtr<MeetingGuidePresenter> weak = state_->weak.weakPtr();
  state_->panel->showError(
      errorText(message, code),
      [weak] {
        if (MeetingGuidePresenter* self = weak.get()) self->load();
      },
      [weak] {
        if (MeetingGuidePresenter* self = weak.get()) self->leave();
      });
}

MeetingGuidePanel& MeetingGuidePresenter::panel() const {
  return *state_->panel;
}

WebView* MeetingGuidePresenter::webForTesting() const {
  return state_->web.get();
}

// Also false after an error, since retire() cancels the timer. Whoever waits for readiness has to
// look at the error text as well.
bool MeetingGuidePresenter::awaitingReadyForTesting() const {
  return state_->startupCheck.isRunning();
}

}  // namespace norvale
