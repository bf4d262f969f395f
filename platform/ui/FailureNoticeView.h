#pragma once

#include <functional>
#include <optional>
#include <string>

namespace norvale {

// The native notice shown in the middle of the main window when its web
// page cannot run: a wrapping label and, under it, an optional button (the
// fallback for a control the page would have offered). Hidden until shown.
// Main thread only; `onButton` runs from the main loop.
class FailureNoticeView {
 public:
  virtual ~FailureNoticeView() = default;

  virtual void setVisible(bool visible) = 0;
  virtual bool isVisible() const = 0;
  virtual void setText(std::string text) = 0;
  // None hides the button.
  virtual void setButton(std::optional<std::string> title) = 0;

  std::function<void()> onButton;
};

}  // namespace norvale
