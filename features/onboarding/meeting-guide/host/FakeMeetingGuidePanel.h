/*
 * Stands in for the guide's sheet in tests by recording the last content it was given, so a test
 * reads plain fields and presses the error view's buttons by calling the stored actions. Web
 * content and error text exclude each other, as setting one clears the other.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "features/onboarding/meeting-guide/host/MeetingGuidePanel.h"

namespace norvale {

// The guide's sheet in memory: what it shows and how often it was shown.
class FakeMeetingGuidePanel final : public MeetingGuidePanel {
 public:
  explicit FakeMeetingGuidePanel(UISize value) : size(value) {}

  void present() override {
    ++presents;
    shown = true;
  }
  void dismiss() override { shown = false; }
  std::optional<UISize> contentSize() const override { return size; }
  void setWebContent(WebView& view) override {
    web = &view;
    errorText.reset();
  }
  void showError(std::string text, std::function<void()> reloadAction,
                 std::function<void()> closeAction) override {
    web = nullptr;
    errorText = std::move(text);
    reload = std::move(reloadAction);
    close = std::move(closeAction);
  }

  UISize size;
  int presents = 0;
  bool shown = false;
  // Borrowed from the presenter, which owns the view; only showError() resets it.
  WebView* web = nullptr;
  std::optional<std::string> errorText;
  std::function<void()> reload;
  std::function<void()> close;
};

}  // namespace norvale
