/*
 * Stands in for the setup panel and keeps in memory what a presenter does to it. Presenting and
 * dismissing flip one flag, while showing a text stores it and makes its view size the content
 * size. Frame and content start equal and part only through a shown text or the testing setters.
 */
#pragma once

#include <optional>
#include <string>

#include "features/onboarding/audio/OnboardingAudioPanel.h"

namespace norvale {

// A panel for presenter tests: records what it was asked to show.
class FakeOnboardingAudioPanel final : public OnboardingAudioPanel {
 public:
  struct Text {
    std::string text;
    UIRect labelFrame;
    UISize viewSize;
  };

  FakeOnboardingAudioPanel(std::string title, UISize size)
      : title_(std::move(title)), frame_(size), content_(size) {}

  void present() override { presented_ = true; }
  void dismiss() override { presented_ = false; }
  UISize frameSize() const override { return frame_; }
  std::optional<UISize> contentSize() const override { return content_; }
  void showText(const std::string& text, UIRect labelFrame, UISize viewSize) override {
    // Only the latest text is kept; a second call overwrites the first.
    shown_ = Text{text, labelFrame, viewSize};
    content_ = viewSize;
  }

  const std::string& title() const { return title_; }
  bool presented() const { return presented_; }
  const std::optional<Text>& shownText() const { return shown_; }
  void setFrameSizeForTesting(UISize size) { frame_ = size; }
  // Passing nullopt makes the panel report that it has no content view.
  void setContentSizeForTesting(std::optional<UISize> size) { content_ = size; }

 private:
  std::string title_;
  UISize frame_;
  std::optional<UISize> content_;
  bool presented_ = false;
  std::optional<Text> shown_;
};

}  // namespace norvale
