#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "platform/ui/UIGeometry.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

class AudioRuntime;
class Executor;
class GtkApplicationHost;
class AudioSetupStageHost;
class OnboardingAudioSetupPresenter;
class WebViewFactory;

// Makes the onboarding's audio setup for the account flows: its page in a
// WebKit view inside a GTK panel over the main window, the platform actions
// on the audio runtime's sound server, "the application became active" from
// the application host, and the desktop's sound settings for the steps that
// send the user there. Nothing is made before make() is called.
//
// Main thread only; everything it is given must outlive it and the
// presenters it made.
class OnboardingPresenterFactory {
 public:
  struct Services {
    Executor& main;
    WebViewFactory& webViews;
    AudioRuntime& audio;
    GtkApplicationHost& application;
    // The main window the panel sits over, when there is one.
    std::function<GtkWindow*()> parent;
    // The packaged resources root and the application's information entries.
    std::filesystem::path resources;
    std::function<nlohmann::json()> bundleInfo;
  };

  explicit OnboardingPresenterFactory(Services services);
  ~OnboardingPresenterFactory();
  OnboardingPresenterFactory(const OnboardingPresenterFactory&) = delete;
  OnboardingPresenterFactory& operator=(const OnboardingPresenterFactory&) = delete;

  // A presenter with its page loading and its panel not shown.
  std::unique_ptr<OnboardingAudioSetupPresenter> make(UISize size,
                                                      std::shared_ptr<AudioSetupStageHost> host);

 private:
  Services services_;
};

}  // namespace norvale
