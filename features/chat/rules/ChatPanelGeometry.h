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

  // The note screen's own bands: its header (with the notice cards under
  // it) from the top and its footer from the bottom. The shell page draws
  // them over whatever the chat draws there, so the expanded chat over a
  // note lies between them, kNoteGap clear of each; zero: no such band.
  static constexpr double kNoteHeader = 148;
  static constexpr double kNoteFooter = 84;
  static constexpr double kNoteGap = 12;

  // The content's size; none when the panel has no window.
  std::optional<UISize> content;
  double recoveryMinimumTop = kLeastTop;
  double noteHeader = 0;
  double noteFooter = 0;
  Mode mode;
  ChatContentSizing sizing;

  // P: the content's height (334 without a window).
  double parentHeight() const;
  double topClearance() const;
  // A: the height above the bottom inset and below the top clearance.
  double available() const;
  // The panel's lowest bottom and highest top in the content: the bottom
  // inset and the top clearance, or the note's bands around an expanded
  // chat over the note.
  double bottomLimit() const;
  double topLimit() const;
  // The most a drag may make the panel.
  double dragMaximum() const;
  // The width and height the mode asks for, before the window's limits.
  UISize preferred() const;
  // The panel's rectangle in the content, within every limit.
  UIRect frame() const;
  // Whether the resize grip is shown in this mode.
  bool showsResizeHandle() const;
  // The expanded chat over an ordinary note, which keeps clear of the
  // note's header and footer.
  bool betweenNoteBands() const;
};

}  // namespace norvale
