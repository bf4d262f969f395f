/*
 * Turns the window's size, the chat's mode and its measured content into one rectangle.
 * preferred() picks the size a mode asks for; frame() then caps it by the width and height the
 * window leaves and places it upwards from bottomLimit(). topLimit(), bottomLimit() and
 * available() serve both frame() and dragMaximum(), so a drag and the final placement obey the
 * same limits. Results are computed afresh from the struct's fields, and floors of one point keep
 * width and height positive.
 */
#include "features/chat/rules/ChatPanelGeometry.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

constexpr double kLeastHeight = 225;
constexpr double kMostHeight = 760;
constexpr double kToolbarClearance = 102;
constexpr double kSidebarWidth = 192;

// Left to right, a value that is not a number loses to one that is.
double larger(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}
double smaller(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

double ChatPanelGeometry::parentHeight() const {
  return content && std::isfinite(content->height) ? content->height : kNoParentHeight;
}

double ChatPanelGeometry::topClearance() const {
  return recoveryMinimumTop + (mode.home && mode.homeSelectionToolbar ? kToolbarClearance : 0);
}

double ChatPanelGeometry::available() const {
  return std::max(1.0, parentHeight() - topClearance() - kBottomInset);
}

bool ChatPanelGeometry::betweenNoteBands() const {
  return mode.ordinaryNote && mode.expanded && !mode.home;
}

double ChatPanelGeometry::bottomLimit() const {
  const double p = parentHeight();
  // The footer counts only between the bands: in an 800-point window with a footer of 84 the
  // bottom is 800 - 84 - 12 = 704 instead of 774.
  if (betweenNoteBands() && noteFooter > 0)
    return std::min(p - kBottomInset, p - noteFooter - kNoteGap);
  return p - kBottomInset;
}

double ChatPanelGeometry::topLimit() const {
  if (betweenNoteBands() && noteHeader > 0) return std::max(topClearance(), noteHeader + kNoteGap);
  return topClearance();
}

double ChatPanelGeometry::dragMaximum() const {
  const double p = parentHeight();
  const double room = std::max(std::min(available(), p - 74), 1.0);
  if (mode.ordinaryNote && !mode.expanded) return std::min(std::max(p / 2, 1.0), room);
  if (betweenNoteBands()) return std::max(1.0, std::min(available(), bottomLimit() - topLimit()));
  return available();
}

UISize ChatPanelGeometry::preferred() const {
  const double p = parentHeight();
  const double a = available();
  const double room = std::max(std::min(a, p - 74), 1.0);
  const double noteCap = std::min(std::max(p / 2, 1.0), room);
  const double extra = sizing.measurement.extra;
  const double minimum = sizing.measurement.minimum;
  const bool compactNote = mode.ordinaryNote && !mode.expanded;

  if (compactNote) {
    if (!sizing.manualBase || mode.noteStarter) return {673, noteCap};
    // Extra, minimum and the 225 floor raise the height first and noteCap comes last, so a low
    // window beats the floor: at 400 points the cap is 200.
    return {673,
            std::min(larger(larger(*sizing.manualBase + extra, minimum), kLeastHeight), noteCap)};
  }
  double width = 0;
  double cap = 0;
  if (mode.expanded) {
    width = 900;
    cap = kMostHeight;
  } else {
    width = mode.home ? 672 : 720;
    cap = !mode.home ? 260 : mode.hasAttachments ? 230 : mode.composerFocused ? 132 : 88;
  }
  if (mode.fullChat) {
    // A dragged height replaces the mode's own base, so cap no longer applies to it; 900 is then
    // held by room, 726 in an 800-point window.
    const double base =
        sizing.manualBase ? *sizing.manualBase : std::min({kMostHeight, 0.85 * p, a, cap});
    return {width, smaller(larger(larger(base + extra, minimum), kLeastHeight), room)};
  }
  if (mode.focusedHome) return {width, smaller(larger(std::min(a, cap), minimum), room)};
  return {width, std::min(a, cap)};
}

UIRect ChatPanelGeometry::frame() const {
  const double p = parentHeight();
  const double contentWidth = content ? content->width : 0;
  const bool compactNote = mode.ordinaryNote && !mode.expanded;
  const UISize wanted = preferred();

  // The window's limits win over the preferred size.
  double widthLimit = contentWidth - 80;
  if (mode.home && mode.homeSidebar) widthLimit = contentWidth - 272;
  // With a window this comes to the smaller of 673 and contentWidth - 48: 552 in a 600-point
  // window, 673 in one of 1200.
  if (!mode.home && compactNote)
    widthLimit = content ? contentWidth - std::max(contentWidth - 673, 48.0) : 673 - 48;
  double height = wanted.height;
  const bool sized = mode.fullChat || mode.focusedHome;
  if (!sized) height = std::min(height, 0.85 * p);
  if (compactNote) {
    const double room = std::max(std::min(available(), p - 74), 1.0);
    height = std::min(height, std::min(std::max(p / 2, 1.0), room));
  } else if (!sized) {
    height = std::min(height, kMostHeight);
  }
  const double bottom = bottomLimit();
  // Where the bands overlap, bottom - topLimit() turns negative (104 - 160 at a height of 200) and
  // the floor of one point decides.
  height = std::max(1.0, std::min(height, bottom - topLimit()));
  const double width = std::max(1.0, std::min(wanted.width, widthLimit));
  const double shift = mode.home && mode.homeSidebar ? kSidebarWidth / 2 : 0;
  return {(contentWidth - width) / 2 + shift, bottom - height, width, height};
}

bool ChatPanelGeometry::showsResizeHandle() const {
  if (mode.home && !mode.expanded) return false;
  return !mode.noteStarter;
}

}  // namespace norvale
