#pragma once

#include <functional>
#include <memory>
#include <string>

#include "features/onboarding/meeting-guide/host/MeetingGuidePanel.h"

typedef struct _GtkWindow GtkWindow;

namespace norvale {

// The guide's sheet on GTK 3: a GtkContentSheet (title bar only, fixed size,
// top centre of the main window, modal to it) on the window `parent`
// answers when it is presented. It shows the guide's web view (a
// WebKitGtkWebView's widget, which stays its view's own) or the error view: a
// wrapping message, "再読み込み" and "ガイドを閉じる" stacked 12 apart and
// centred, at most 0.8 of the sheet's width. Needs GTK; main thread only;
// the buttons' actions run from the main loop and may destroy the panel.
class GtkMeetingGuidePanel final : public MeetingGuidePanel {
 public:
  GtkMeetingGuidePanel(std::function<GtkWindow*()> parent, const std::string& title, UISize size);
  ~GtkMeetingGuidePanel() override;
  GtkMeetingGuidePanel(const GtkMeetingGuidePanel&) = delete;
  GtkMeetingGuidePanel& operator=(const GtkMeetingGuidePanel&) = delete;

  void present() override;
  void dismiss() override;
  std::optional<UISize> contentSize() const override;
  void setWebContent(WebView& view) override;
  void showError(std::string text, std::function<void()> reload,
                 std::function<void()> close) override;

  GtkWindow* window() const;
  // The error view's text, empty while the page shows.
  std::string errorTextForTesting() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
