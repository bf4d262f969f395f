#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/async/Clock.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

class Executor;
class MeetingGuidePanel;
class WebView;
class WebViewFactory;

// What the practice guide needs of the application.
struct MeetingGuideEnvironment {
  WebViewFactory* webViews = nullptr;
  Executor* executor = nullptr;
  std::function<std::unique_ptr<MeetingGuidePanel>(std::string title, UISize size)> makePanel;
};

// The practice guide: its sheet, its web view on a private scheme with the
// assembled page, the admission of the page's three messages, the
// navigation policy, the readiness watchdog and the error view. Reports the
// end of the tour through `onExit` (true: finished; false: closed from the
// error view). Main thread only; `onExit` may destroy the presenter.
class MeetingGuidePresenter {
 public:
  static constexpr char kTitle[] = "Zunka の使い方";
  static constexpr char kHandler[] = "meetingGuide";
  static constexpr char kWorld[] = "NorvaleJPMeetingGuide";
  static constexpr char kScheme[] = "norvale-jp-guide";
  static constexpr Nanoseconds kReadyTimeout = std::chrono::seconds(12);

  MeetingGuidePresenter(MeetingGuideEnvironment environment, std::filesystem::path resources,
                        UISize size, std::function<void(bool completed)> onExit);
  ~MeetingGuidePresenter();
  MeetingGuidePresenter(const MeetingGuidePresenter&) = delete;
  MeetingGuidePresenter& operator=(const MeetingGuidePresenter&) = delete;

  // (Re)builds the web view and loads the guide.
  void load();
  // Stops everything; load() may run again.
  void retire();
  // The error view's close button: onExit(false).
  void leave();

  MeetingGuidePanel& panel() const;
  WebView* webForTesting() const;
  // The readiness watchdog is armed: loaded, no "ready" yet.
  bool awaitingReadyForTesting() const;

 private:
  // Replaces the page with the error view.
  void showError(const std::string& message, const std::string& code);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvale
