#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/chat/rules/ChatPanelGeometry.h"

namespace norvale {
namespace {

using Mode = ChatPanelGeometry::Mode;

ChatPanelGeometry at(UISize content, Mode mode) {
  ChatPanelGeometry geometry;
  geometry.content = content;
  geometry.mode = mode;
  return geometry;
}

Mode homeMode(bool expanded, bool focused, bool attachments) {
  Mode mode;
  mode.home = true;
  mode.expanded = expanded;
  mode.fullChat = expanded;
  mode.composerFocused = focused;
  mode.focusedHome = focused && !expanded;
  mode.hasAttachments = attachments;
  return mode;
}

Mode noteMode(bool starter) {
  Mode mode;
  mode.ordinaryNote = true;
  mode.noteStarter = starter;
  mode.fullChat = true;
  return mode;
}

Mode fullMode(bool expanded) {
  Mode mode;
  mode.fullChat = true;
  mode.expanded = expanded;
  return mode;
}

// A window 1200 × 800 with the least top clearance: A = R = 726.
TEST(ChatPanelGeometry, GivesEachModeItsSizeInAnEightHundredPointWindow) {
  struct Case {
    const char* what;
    Mode mode;
    UISize size;
  };
  const std::vector<Case> cases = {
      {"home compact", homeMode(false, false, false), {672, 88}},
      {"home compact, focused", homeMode(false, true, false), {672, 132}},
      {"home compact, attachments", homeMode(false, false, true), {672, 230}},
      {"home expanded", homeMode(true, false, false), {900, 680}},
      {"full panel", fullMode(false), {720, 260}},
      {"full panel, expanded", fullMode(true), {900, 680}},
      {"note panel", noteMode(false), {673, 400}},
      {"note starter", noteMode(true), {673, 400}},
  };
  for (const Case& c : cases) {
    const ChatPanelGeometry geometry = at({1200, 800}, c.mode);
    EXPECT_EQ(geometry.available(), 726) << c.what;
    const UIRect frame = geometry.frame();
    EXPECT_EQ(UISize(frame.width, frame.height), c.size) << c.what;
    // Centred, 26 points above the bottom.
    EXPECT_EQ(frame.x, (1200 - c.size.width) / 2) << c.what;
    EXPECT_EQ(frame.maxY(), 774) << c.what;
  }
}

TEST(ChatPanelGeometry, KeepsToTheWindowsLimits) {
  // A recovery notice lowers the top: an expanded panel gets A = 546.
  ChatPanelGeometry expanded = at({1200, 800}, fullMode(true));
  expanded.recoveryMinimumTop = 228;
  EXPECT_EQ(expanded.frame().height, 546);
  EXPECT_EQ(expanded.frame().y, 228);

  // The selection toolbar adds its clearance in home mode only.
  ChatPanelGeometry toolbar = at({1200, 800}, homeMode(true, false, false));
  toolbar.mode.homeSelectionToolbar = true;
  EXPECT_EQ(toolbar.topClearance(), 150);
  EXPECT_EQ(toolbar.frame().height, 624);
  toolbar.mode.home = false;
  EXPECT_EQ(toolbar.topClearance(), 48);

  // Narrow windows: 80 points aside, a note panel 48; the sidebar shifts
  // the home panel right of it.
  EXPECT_EQ(at({600, 800}, fullMode(false)).frame().width, 520);
  EXPECT_EQ(at({600, 800}, noteMode(false)).frame().width, 552);
  ChatPanelGeometry sidebar = at({1200, 800}, homeMode(false, false, false));
  sidebar.mode.homeSidebar = true;
  EXPECT_EQ(sidebar.frame().x, (1200 - 672) / 2 + 96);
  sidebar.content = UISize{800, 800};
  EXPECT_EQ(sidebar.frame().width, 528);

  // No window: P counts as 334.
  ChatPanelGeometry detached;
  detached.mode = noteMode(false);
  EXPECT_EQ(detached.parentHeight(), 334);
  EXPECT_EQ(detached.frame().height, 167);
}

// The note screen's header (148 points, with its notice card under it)
// and its footer (84) are drawn over the chat: expanded over a note, the
// chat keeps 12 points clear of both, whatever it asked for; collapsed, or
// anywhere else, they change nothing.
TEST(ChatPanelGeometry, AnExpandedNoteChatLiesBetweenTheNotesHeaderAndFooter) {
  struct Case {
    const char* what;
    Mode mode;
    double noticeCard;
    std::optional<double> manualBase;
    UIRect frame;
  };
  Mode expandedNote = noteMode(false);
  expandedNote.expanded = true;
  Mode homeExpanded = homeMode(true, false, false);
  homeExpanded.ordinaryNote = true;
  const std::vector<Case> cases = {
      {"expanded note", expandedNote, 0, std::nullopt, {150, 160, 900, 544}},
      {"expanded note, notice card", expandedNote, 160, std::nullopt, {150, 320, 900, 384}},
      {"expanded note, dragged tall", expandedNote, 0, 700, {150, 160, 900, 544}},
      {"expanded note, dragged short", expandedNote, 0, 300, {150, 404, 900, 300}},
      {"collapsed note", noteMode(false), 0, std::nullopt, {263.5, 374, 673, 400}},
      {"expanded full panel", fullMode(true), 0, std::nullopt, {150, 94, 900, 680}},
      {"expanded home", homeExpanded, 0, std::nullopt, {150, 94, 900, 680}},
  };
  for (const Case& c : cases) {
    ChatPanelGeometry geometry = at({1200, 800}, c.mode);
    geometry.noteHeader = ChatPanelGeometry::kNoteHeader + c.noticeCard;
    geometry.noteFooter = ChatPanelGeometry::kNoteFooter;
    geometry.sizing.manualBase = c.manualBase;
    EXPECT_EQ(geometry.frame(), c.frame) << c.what;
  }
  // A drag over an expanded note reaches up to the header's gap, no further.
  ChatPanelGeometry drag = at({1200, 800}, expandedNote);
  drag.noteHeader = ChatPanelGeometry::kNoteHeader;
  drag.noteFooter = ChatPanelGeometry::kNoteFooter;
  EXPECT_EQ(drag.dragMaximum(), 544);
  // A window too low for both bands still gets a card of at least a point.
  drag.content = UISize{1200, 200};
  EXPECT_EQ(drag.frame().height, 1);
}

TEST(ChatPanelGeometry, AManualHeightAndTheContentSizeTheResizablePanels) {
  ChatPanelGeometry note = at({1200, 800}, noteMode(false));
  note.sizing.manualBase = 300;
  note.sizing.measurement = {40, 0};
  EXPECT_EQ(note.frame().height, 340);
  note.sizing.manualBase = 900;
  EXPECT_EQ(note.frame().height, 400) << "a note panel stays within half the window";
  note.mode.noteStarter = true;
  EXPECT_EQ(note.frame().height, 400) << "a starter ignores the manual height";

  ChatPanelGeometry full = at({1200, 800}, fullMode(false));
  full.sizing.measurement = {100, 0};
  EXPECT_EQ(full.frame().height, 360);
  full.sizing.manualBase = 600;
  EXPECT_EQ(full.frame().height, 700);
  full.sizing.manualBase = 900;
  EXPECT_EQ(full.frame().height, 726) << "never past the room";

  // The compact home chat does not follow the page's measurement.
  ChatPanelGeometry compact = at({1200, 800}, homeMode(false, false, false));
  compact.sizing.measurement = {300, 500};
  EXPECT_EQ(compact.frame().height, 88);
  ChatPanelGeometry focused = at({1200, 800}, homeMode(false, true, false));
  focused.sizing.measurement = {0, 180};
  EXPECT_EQ(focused.frame().height, 180);
}

TEST(ChatPanelGeometry, DragsUpToHalfTheWindowOverANoteAndTheRoomElsewhere) {
  EXPECT_EQ(at({1200, 800}, noteMode(false)).dragMaximum(), 400);
  EXPECT_EQ(at({1200, 800}, fullMode(false)).dragMaximum(), 726);
  Mode expandedNote = noteMode(false);
  expandedNote.expanded = true;
  EXPECT_EQ(at({1200, 800}, expandedNote).dragMaximum(), 726);

  EXPECT_TRUE(at({1200, 800}, noteMode(false)).showsResizeHandle());
  EXPECT_FALSE(at({1200, 800}, noteMode(true)).showsResizeHandle());
  EXPECT_FALSE(at({1200, 800}, homeMode(false, true, false)).showsResizeHandle());
  EXPECT_TRUE(at({1200, 800}, homeMode(true, false, false)).showsResizeHandle());
}

}  // namespace
}  // namespace norvale
