#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

// The floating card that asks "会議中ですか？" with a start button and a close
// button, over every workspace and full-screen window, never taking the
// focus. It decides nothing: each shown card reports its buttons to the
// callbacks it was shown with, and at most once (hiding disables them).
// Every card is a window of its own, so a replaced card fades out while the
// next fades in. Main thread only.
class MeetingInvitationPanelView {
 public:
  virtual ~MeetingInvitationPanelView() = default;

  // The screen area cards are placed in (the primary monitor's work area,
  // screen coordinates, y downwards); none without a screen.
  virtual std::optional<UIRect> visibleFrame() = 0;

  // Shows a new card at `frame`; with `animate`, it fades in from 8 points
  // above. `source` names the application whose microphone start raised
  // the offer, under the question. `start` and `dismiss` are the card's
  // buttons (Escape is not reported: the card never has the keyboard focus).
  virtual void show(UIRect frame, Appearance appearance, bool animate, const std::string& source,
                    std::function<void()> start, std::function<void()> dismiss) = 0;
  // Disables the shown card's buttons and takes it off screen, fading when
  // `animate`. Nothing when no card is shown.
  virtual void hide(bool animate) = 0;
};

}  // namespace norvale
