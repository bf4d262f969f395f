#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// "The frame is drawn", read off the screen itself: after every paint of
// the frame clock of `widget`'s window, reads the one pixel at (x, y) of
// the widget back from the X server (a round trip, so every drawing request
// of that paint has reached the screen) and records the first time it has
// the colour `rgb` (0xRRGGBB). The same reading serves a bare web view and
// the shell host, so both are measured to the same event: the first frame
// on screen that shows the page's content.
//
// The widget must be realised in a shown toplevel. One pixel per paint costs
// a round trip of well under a millisecond. Main thread only.
class ScreenPixelWatch {
 public:
  using Clock = std::chrono::steady_clock;

  ScreenPixelWatch(GtkWidget* widget, int x, int y, std::uint32_t rgb);
  ~ScreenPixelWatch();
  ScreenPixelWatch(const ScreenPixelWatch&) = delete;
  ScreenPixelWatch& operator=(const ScreenPixelWatch&) = delete;

  const std::optional<Clock::time_point>& seen() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
