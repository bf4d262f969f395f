#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/WeakPtr.h"
#include "features/account/rules/AudioSetupStageHost.h"
#include "features/onboarding/audio/OnboardingAudioActions.h"
#include "features/onboarding/audio/OnboardingAudioPermissionsHost.h"
#include "features/onboarding/audio/OnboardingAudioStep.h"
#include "platform/ui/UIGeometry.h"
#include "platform/ui/UISubscription.h"
#include "platform/web/WebViewListener.h"

namespace norvale {

class OnboardingAudioPanel;
class OnboardingAudioPermissionsCoordinator;
class WebView;
class WebViewFactory;
struct NavigationAction;
struct ScriptMessage;
enum class NavigationDecision;

// What the setup presenter is built from; the composition root fills it.
struct OnboardingAudioSetupEnvironment {
  WebViewFactory* webViews = nullptr;
  Executor* executor = nullptr;  // the main-thread executor
  // Makes the panel with this title and content size around the page's web
  // view, which becomes its content and first responder. Called once, during
  // construction.
  std::function<std::unique_ptr<OnboardingAudioPanel>(const std::string& title, UISize size,
                                                      WebView& content)>
      makePanel;
  // Registers an observer of "the application became active again",
  // delivered on the main loop; the subscription is dropped on retirement.
  // May be empty when the application cannot tell.
  std::function<UISubscription(std::function<void()> observer)> observeActivation;
  // Opens the desktop's settings for a step; false when they could not be
  // opened. The application passes DesktopAudioSettings::open.
  std::function<bool(OnboardingAudioStep)> openSettings;
};

// Shows the onboarding's audio setup: a panel whose only content is a web
// view with the packaged page "MeetingGuide/audio-setup.html" (served from
// `resources` by OnboardingAudioSetupScheme, with the page's script injected
// into the private content world kWorld). It owns the panel, the web view,
// the permissions coordinator it wires to the platform through `actions`,
// the activation observation and the 12-second ready timer. It admits the
// page's messages on the handler "onboardingAudio", pushes the coordinator's
// snapshot with "window.zunkaAudioSetupReceive(state)", and replaces the
// page with a plain failure text when it cannot be loaded in time.
//
// Trust: the page is untrusted. The engine names neither the frame nor the
// origin of a message, so the presenter relies on the view's shape: the
// handler exists only in the private world of this view, the script is
// injected into the top frame only, every navigation but the page's own
// first load is refused (subframes and page-started loads included), and a
// message counts only while the view's URL is the page's. Bodies are
// admitted by the coordinator's OnboardingAudioValidator, which reports what
// it refuses.
//
// Main thread only. Every callable handed out (to the view, the coordinator,
// the timer, the activation observer) holds the presenter weakly and does
// nothing once it is gone or retired. The host may retire or destroy the
// presenter from within any of its calls.
class OnboardingAudioSetupPresenter final : private OnboardingAudioPermissionsHost,
                                            private WebViewListener {
 public:
  static constexpr char kTitle[] = "Zunka · 音声の準備";
  static constexpr char kHandlerName[] = "onboardingAudio";
  static constexpr char kWorld[] = "NorvaleJPOnboardingAudio";
  static constexpr std::size_t kScriptLimit = 1024 * 1024;
  static constexpr Nanoseconds kReadyTimeout = std::chrono::seconds(12);

  // `resources` is the folder below which "MeetingGuide/" lies. Builds
  // everything and starts loading the page; does not show the panel.
  OnboardingAudioSetupPresenter(OnboardingAudioSetupEnvironment environment,
                                std::filesystem::path resources, UISize size,
                                std::shared_ptr<AudioSetupStageHost> host,
                                std::shared_ptr<OnboardingAudioActions> actions);
  ~OnboardingAudioSetupPresenter() override;
  OnboardingAudioSetupPresenter(const OnboardingAudioSetupPresenter&) = delete;
  OnboardingAudioSetupPresenter& operator=(const OnboardingAudioSetupPresenter&) = delete;

  // Closes the setup: stops the timer and the observation, closes the
  // coordinator and releases the web view. Idempotent.
  void retire();

  // Read by the owner to present and dismiss the panel.
  OnboardingAudioPanel& panel() const { return *panel_; }

  bool closed() const { return closed_; }
  bool ready() const { return ready_; }
  const std::filesystem::path& resources() const { return resources_; }
  // Null after retirement.
  WebView* web() const { return web_.get(); }
  OnboardingAudioPermissionsCoordinator* coordinator() const { return coordinator_.get(); }

  // The text shown in place of the page for a load failure `code`.
  static std::string loadFailureText(const std::string& code);

 private:
  bool mayAct() const;
  NavigationDecision decideNavigation(const NavigationAction& action) override;
  void loadFailed(const LoadFailure&) override { showLoadFailure("AUDIO_SETUP_LOAD_FAILED"); }
  void webProcessTerminated() override { showLoadFailure("AUDIO_SETUP_PROCESS_TERMINATED"); }
  void receive(const ScriptMessage& message);
  void publish();
  void showLoadFailure(const std::string& code);
  static Task<OnboardingSystemAudioResult> runSystemAudioCheck(
      WeakPtr<OnboardingAudioSetupPresenter> weak);

  // OnboardingAudioPermissionsHost: the coordinator's needs, met by the
  // platform actions and the setup's host.
  bool canAct() const override;
  MicrophoneAuthorizationStatus readMicrophone() override;
  Task<void> requestMicrophone() override;
  Task<OnboardingSystemAudioResult> requestSystemAudio() override;
  bool openSettings(OnboardingAudioStep step) override;
  void playTestSound() override;
  bool savePreferences() override;
  bool offersRecordingSettings() const override;
  void openRecordingSettings() override;
  void finished() override;
  void changed() override;

  OnboardingAudioSetupEnvironment environment_;
  std::filesystem::path resources_;
  // Both shared with each call under way: the host may retire or destroy
  // the setup from within one.
  std::shared_ptr<AudioSetupStageHost> host_;
  std::shared_ptr<OnboardingAudioActions> actions_;
  std::unique_ptr<OnboardingAudioPanel> panel_;
  std::shared_ptr<WebView> web_;
  std::shared_ptr<OnboardingAudioPermissionsCoordinator> coordinator_;
  bool closed_ = false;
  bool ready_ = false;
  UISubscription activation_;
  OneShotTimer startup_;
  // Last: the pointers they hand out turn null before any other member goes.
  WeakPtrFactory<OnboardingAudioPermissionsHost> hostFactory_{this};
  WeakPtrFactory<WebViewListener> listenerFactory_{this};
  WeakPtrFactory<OnboardingAudioSetupPresenter> weakFactory_{this};
};

}  // namespace norvale
