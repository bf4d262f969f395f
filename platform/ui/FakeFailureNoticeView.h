#pragma once

#include "platform/ui/FailureNoticeView.h"

namespace norvale {

// Keeps what it was told; press() does what a click on the button does.
class FakeFailureNoticeView final : public FailureNoticeView {
 public:
  void setVisible(bool visible) override { visible_ = visible; }
  bool isVisible() const override { return visible_; }
  void setText(std::string text) override { this->text = std::move(text); }
  void setButton(std::optional<std::string> title) override { button = std::move(title); }

  // False when no button is shown.
  bool press() {
    if (!button) return false;
    if (onButton) onButton();
    return true;
  }

  std::string text;
  std::optional<std::string> button;

 private:
  bool visible_ = false;
};

}  // namespace norvale
