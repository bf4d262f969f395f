#pragma once

#include <optional>
#include <string>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// The onboarding audio setup panel as its presenter sees it: a titled panel
// without close, resize or minimise controls whose only content is the setup
// page's web view, until a load failure replaces that with a plain text. The
// presenter's owner presents it as a sheet of its own window and dismisses
// it. Main thread only.
class OnboardingAudioPanel {
 public:
  virtual ~OnboardingAudioPanel() = default;

  virtual void present() = 0;
  virtual void dismiss() = 0;

  // The panel's size, decorations left out where the desktop draws them.
  virtual UISize frameSize() const = 0;
  // The bounds of the current content view; none when it has none.
  virtual std::optional<UISize> contentSize() const = 0;
  // Replaces the content with a new plain view of `viewSize` that holds one
  // wrapping label with `text` at `labelFrame` (the view's coordinates).
  virtual void showText(const std::string& text, UIRect labelFrame, UISize viewSize) = 0;
};

}  // namespace norvale
