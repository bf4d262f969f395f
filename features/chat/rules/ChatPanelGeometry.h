#pragma once

#include <optional>

#include "features/chat/rules/ChatContentSizing.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

// Where the chat panel sits in the main window's content and how big it
// is: one function for every rule of width, height and limits, so the view
// only places the rectangle it is given. The panel is centred (shifted
// right of the home sidebar), its bottom 26 points above the content's,
// never closer to the top than the top clearance. Lengths are points, y
// grows downwards. Plain values; no state.
struct ChatPanelGeometry {
  // What the current mode and state say (the host derives them from the
  // state it last published).
  struct Mode {
    bool home = false;
    bool homeSidebar = false;
    bool homeSelectionToolbar = false;
    bool expanded = false;         // "expanded" is true
    bool ordinaryNote = false;     // the chat over one ordinary note
    bool noteStarter = false;      // ... with nothing in its conversation yet
    bool fullChat = false;         // the whole conversation is shown
    bool focusedHome = false;      // the compact home composer has the focus
    bool hasAttachments = false;   // the composer holds attachments
    bool composerFocused = false;  // "composerFocused" is true
  };

  static constexpr double kBottomInset = 26;
  static constexpr double kLeastTop = 48;
  static constexpr double kNoParentHeight = 334;

  // The content's size; none when the panel has no window.
  std::optional<UISize> content;
  double recoveryMinimumTop = kLeastTop;
  Mode mode;
  ChatContentSizing sizing;

  // P: the content's height (334 without a window).
  double parentHeight() const;
  double topClearance() const;
  // A: the height above the bottom inset and below the top clearance.
  double available() const;
  // The most a drag may make the panel.
  double dragMaximum() const;
  // The width and height the mode asks for, before the window's limits.
  UISize preferred() const;
  // The panel's rectangle in the content, within every limit.
  UIRect frame() const;
  // Whether the resize grip is shown in this mode.
  bool showsResizeHandle() const;
};

}  // namespace norvale
