#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/UIGeometry.h"

namespace norvale {

class WebView;

// The practice guide's sheet "Zunka の使い方": a titled panel without a close
// button that shows the guide's web view, or an error view with a reload
// and a close button. Main thread only; the buttons' actions run from the
// main loop and may retire the guide.
class MeetingGuidePanel {
 public:
  virtual ~MeetingGuidePanel() = default;

  virtual void present() = 0;
  virtual void dismiss() = 0;
  virtual std::optional<UISize> contentSize() const = 0;
  virtual void setWebContent(WebView& view) = 0;
  virtual void showError(std::string text, std::function<void()> reload,
                         std::function<void()> close) = 0;
};

}  // namespace norvale
