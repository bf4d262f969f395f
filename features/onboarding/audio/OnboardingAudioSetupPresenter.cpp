#include "features/onboarding/audio/OnboardingAudioSetupPresenter.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/async/Executor.h"
#include "base/check/Verify.h"
#include "base/files/BoundedRead.h"
#include "features/onboarding/audio/AudioSetupPage.h"
#include "features/onboarding/audio/OnboardingAudioPanel.h"
#include "features/onboarding/audio/OnboardingAudioPermissionsCoordinator.h"
#include "features/onboarding/audio/OnboardingAudioSetupScheme.h"
#include "features/onboarding/audio/OnboardingAudioValidator.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// The coordinator's requests hold their own copy of the callable, so that it
// and whatever it captured live as long as the request, also past the setup.
Task<void> holdingTheActions(std::shared_ptr<OnboardingAudioActions> actions) {
  co_await actions->requestMicrophone();
}

}  // namespace

std::string OnboardingAudioSetupPresenter::loadFailureText(const std::string& code) {
  return "音声設定の画面を読み込めませんでした。Zunkaを開き直してください。（確認コード: " + code +
         "）";
}

OnboardingAudioSetupPresenter::OnboardingAudioSetupPresenter(
    OnboardingAudioSetupEnvironment environment, std::filesystem::path resources, UISize size,
    std::shared_ptr<AudioSetupStageHost> host, std::shared_ptr<OnboardingAudioActions> actions)
    : environment_(std::move(environment)),
      resources_(std::move(resources)),
      host_(std::move(host)),
      actions_(std::move(actions)) {
  VERIFY(environment_.webViews && environment_.executor && environment_.makePanel &&
         environment_.openSettings);
  VERIFY(host_ && actions_);
  VERIFY(environment_.executor->isCurrent());
  WeakPtr<OnboardingAudioSetupPresenter> weak = weakFactory_.weakPtr();

  // A page without its script could never report ready; it counts as a
  // page that failed to load, shown at once instead of after the timeout.
  std::optional<std::string> script;
  try {
    script = files::readFileBoundedAsString(resources_ / OnboardingAudioSetupScheme::kScriptPath,
                                            kScriptLimit);
  } catch (const std::exception&) {
  }

  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  configuration.schemes.push_back(OnboardingAudioSetupScheme(resources_).registration());
  web_ = std::shared_ptr<WebView>(environment_.webViews->makeWebView(std::move(configuration)));
  panel_ = environment_.makePanel(kTitle, size, *web_);
  VERIFY(panel_);

  web_->setListener(listenerFactory_.weakPtr());
  web_->addScriptMessageHandler(kHandlerName, [weak](const ScriptMessage& message) {
    if (OnboardingAudioSetupPresenter* self = weak.get()) self->receive(message);
  });
  if (script) web_->addUserScript(*script, UserScriptInjectionTime::documentEnd);

  coordinator_ = std::make_shared<OnboardingAudioPermissionsCoordinator>(*environment_.executor,
                                                                         hostFactory_.weakPtr());

  if (environment_.observeActivation) {
    activation_ = environment_.observeActivation([weak] {
      OnboardingAudioSetupPresenter* self = weak.get();
      if (!self || !self->mayAct() || !self->coordinator_) return;
      self->coordinator_->refreshMicrophone();
    });
  }

  startup_.start(*environment_.executor, ClockKind::uptime, kReadyTimeout,
                 [this] { showLoadFailure("AUDIO_SETUP_READY_TIMEOUT"); });

  if (!script) {
    showLoadFailure("AUDIO_SETUP_LOAD_FAILED");
    return;
  }
  web_->load(OnboardingAudioSetupScheme::kPageURL);
}

OnboardingAudioSetupPresenter::~OnboardingAudioSetupPresenter() {
  retire();
}

bool OnboardingAudioSetupPresenter::mayAct() const {
  return !closed_ && host_->canAct();
}

void OnboardingAudioSetupPresenter::retire() {
  VERIFY(environment_.executor->isCurrent());
  if (closed_) return;
  closed_ = true;
  startup_.cancel();
  activation_.reset();
  if (coordinator_) {
    // A command being handled keeps its own reference until it returns.
    auto coordinator = std::move(coordinator_);
    coordinator->close();
  }
  if (web_) {
    auto web = std::move(web_);
    web->removeScriptMessageHandler(kHandlerName);
    web->setListener({});
    web->stopLoading();
  }
}

// --- the page ---

NavigationDecision OnboardingAudioSetupPresenter::decideNavigation(const NavigationAction& action) {
  // Only the page's own first load, in the top frame, before it reported
  // ready; a frame the engine cannot name counts as a subframe.
  bool allowed = !closed_ && !ready_ && action.frame == NavigationFrame::main &&
                 action.url == OnboardingAudioSetupScheme::kPageURL;
  return allowed ? NavigationDecision::allow : NavigationDecision::refuse;
}

void OnboardingAudioSetupPresenter::receive(const ScriptMessage& message) {
  if (!mayAct() || !web_) return;
  // The engine names neither frame nor origin: the view's current URL stands
  // for both (the handler exists only in the private world of the top frame).
  if (message.pageURL != OnboardingAudioSetupScheme::kPageURL) return;
  if (!coordinator_) return;
  const std::optional<OnboardingAudioCommand> command =
      coordinator_->validator().admitText(message.body);
  if (!command) return;
  if (*command == OnboardingAudioCommand::ready) {
    if (ready_) return;
    ready_ = true;
    startup_.cancel();
    if (coordinator_ && !coordinator_->closed() && mayAct() && !coordinator_->started()) {
      coordinator_->setStarted();
      coordinator_->refreshMicrophone();
    }
    publish();
    return;
  }
  if (!ready_ || !coordinator_) return;
  // The command may end the setup and its owner may destroy us: nothing of
  // this object is touched afterwards.
  auto coordinator = coordinator_;
  coordinator->handle(*command);
}

void OnboardingAudioSetupPresenter::publish() {
  if (!mayAct() || !ready_ || !web_ || !coordinator_) return;
  callPage(*web_, AudioSetupPage::receive(coordinator_->snapshot()), nullptr);
}

void OnboardingAudioSetupPresenter::showLoadFailure(const std::string& code) {
  if (closed_) return;
  // Measured while the page's view is still the content: retiring releases it.
  UISize frame = panel_->frameSize();
  UISize view = panel_->contentSize().value_or(UISize{600, 300});
  retire();
  UIRect label{24, 24, std::max(frame.width - 48, 240.0), 100};
  panel_->showText(loadFailureText(code), label, view);
}

// --- the coordinator's host ---

bool OnboardingAudioSetupPresenter::canAct() const {
  return mayAct();
}

// Each call runs on a copy of what it calls: the owner may retire or destroy
// the setup from within any of them.

MicrophoneAuthorizationStatus OnboardingAudioSetupPresenter::readMicrophone() {
  const std::shared_ptr<OnboardingAudioActions> actions = actions_;
  return actions->readMicrophone();
}

Task<void> OnboardingAudioSetupPresenter::requestMicrophone() {
  return holdingTheActions(actions_);
}

Task<OnboardingSystemAudioResult> OnboardingAudioSetupPresenter::requestSystemAudio() {
  return runSystemAudioCheck(weakFactory_.weakPtr());
}

bool OnboardingAudioSetupPresenter::openSettings(OnboardingAudioStep step) {
  auto open = environment_.openSettings;
  return open(step);
}

void OnboardingAudioSetupPresenter::playTestSound() {
  const std::shared_ptr<OnboardingAudioActions> actions = actions_;
  actions->playTestSound();
}

bool OnboardingAudioSetupPresenter::savePreferences() {
  const std::shared_ptr<AudioSetupStageHost> host = host_;
  return host->savePreferences();
}

bool OnboardingAudioSetupPresenter::offersRecordingSettings() const {
  return host_->canOpenRecordingSettings();
}

void OnboardingAudioSetupPresenter::openRecordingSettings() {
  const std::shared_ptr<AudioSetupStageHost> host = host_;
  if (host->canOpenRecordingSettings()) host->openRecordingSettings();
}

void OnboardingAudioSetupPresenter::finished() {
  if (!mayAct()) return;
  const std::shared_ptr<AudioSetupStageHost> host = host_;
  host->finished();
}

void OnboardingAudioSetupPresenter::changed() {
  publish();
}

// --- the system-audio check ---

Task<OnboardingSystemAudioResult> OnboardingAudioSetupPresenter::runSystemAudioCheck(
    WeakPtr<OnboardingAudioSetupPresenter> weak) {
  std::shared_ptr<OnboardingAudioActions> actions;
  {
    OnboardingAudioSetupPresenter* self = weak.get();
    if (!self || !self->mayAct()) throw AudioCaptureFailure(AudioCaptureFailure::Kind::interrupted);
    actions = self->actions_;
  }
  std::function<void()> onReadyToTest = [weak] {
    OnboardingAudioSetupPresenter* self = weak.get();
    if (self && self->coordinator_) self->coordinator_->systemReadyForTest();
  };
  Task<OnboardingSystemAudioResult> check = actions->requestSystemAudio(std::move(onReadyToTest));
  co_return co_await std::move(check);
}

}  // namespace norvale
