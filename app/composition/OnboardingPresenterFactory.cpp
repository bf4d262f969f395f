/*
 * Wires a new presenter to the desktop: make() fills an environment with service pointers and
 * callbacks, gets the audio actions from the audio runtime and moves both into the presenter. The
 * callbacks can run after make() has returned, so they capture copies or long-lived services, not
 * locals.
 */
#include "app/composition/OnboardingPresenterFactory.h"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/composition/AudioRuntime.h"
#include "app/composition/DesktopAudioSettings.h"
#include "app/composition/GtkOnboardingAudioPanel.h"
#include "features/onboarding/audio/OnboardingAudioActions.h"
#include "features/onboarding/audio/OnboardingAudioSetupPresenter.h"
#include "platform/gtk/GtkApplicationHost.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

OnboardingPresenterFactory::OnboardingPresenterFactory(Services services)
    : services_(std::move(services)) {}

OnboardingPresenterFactory::~OnboardingPresenterFactory() = default;

std::unique_ptr<OnboardingAudioSetupPresenter> OnboardingPresenterFactory::make(
    UISize size, std::shared_ptr<AudioSetupStageHost> host) {
  OnboardingAudioSetupEnvironment environment;
  environment.webViews = &services_.webViews;
  environment.executor = &services_.main;
  // The parent function is copied and asked at each panel's creation, so the window is looked up
  // then; an empty function gives a null parent.
  environment.makePanel = [parent = services_.parent](
                              const std::string& title, UISize panelSize,
                              WebView& content) -> std::unique_ptr<OnboardingAudioPanel> {
    // The panel needs the GTK widget, which is reached through the WebKit type, so any other view
    // throws.
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&content);
    if (!webkit) throw std::logic_error("the onboarding page is not in a WebKitGTK view");
    return std::make_unique<GtkOnboardingAudioPanel>(parent ? parent() : nullptr, title, panelSize,
                                                     webkit->widget());
  };
  GtkApplicationHost& application = services_.application;
  // Capturing the reference binds to the host object itself, so it stays valid after make()
  // returns.
  environment.observeActivation = [&application](std::function<void()> observer) {
    // Deactivation (false) is dropped here.
    return application.observeActive([observer = std::move(observer)](bool active) {
      if (active) observer();
    });
  };
  environment.openSettings = [](OnboardingAudioStep step) {
    return DesktopAudioSettings::open(step);
  };
  // bundleInfo is called on each make(); an empty function would throw std::bad_function_call.
  std::shared_ptr<OnboardingAudioActions> actions =
      services_.audio.onboardingActions(services_.bundleInfo(), services_.resources);
  return std::make_unique<OnboardingAudioSetupPresenter>(
      std::move(environment), services_.resources, size, std::move(host), std::move(actions));
}

}  // namespace norvale
