#include <gtest/gtest.h>

#include "features/notes/editor/rules/EditorHistoryState.h"

namespace norvale {
namespace {

using Action = EditorHistoryAction;

TEST(EditorHistoryAction, RawValuesAreExact) {
  EXPECT_EQ(editorHistoryAction("UNDO"), Action::undo);
  EXPECT_EQ(editorHistoryAction("REDO"), Action::redo);
  EXPECT_EQ(editorHistoryAction("undo"), std::nullopt);
  EXPECT_EQ(editorHistoryAction("Redo"), std::nullopt);
  EXPECT_EQ(editorHistoryAction(""), std::nullopt);
  EXPECT_EQ(rawValue(Action::undo), "UNDO");
  EXPECT_EQ(rawValue(Action::redo), "REDO");
}

TEST(EditorHistoryState, OffersWhatTheLatestReportOffers) {
  EditorHistoryState state;
  EXPECT_FALSE(state.available(Action::undo, 0));
  EXPECT_FALSE(state.available(Action::redo, 0));
  ASSERT_TRUE(state.accept(4, true, false, std::nullopt, 0));
  EXPECT_TRUE(state.available(Action::undo, 4));
  EXPECT_FALSE(state.available(Action::undo, 5)) << "the page has moved past this report";
  EXPECT_FALSE(state.available(Action::redo, 4));
}

TEST(EditorHistoryState, AcceptRefusesReportsOlderThanKnown) {
  EditorHistoryState state;
  EXPECT_FALSE(state.accept(-1, true, true, std::nullopt, -5)) << "negative with nothing stored";
  EXPECT_FALSE(state.accept(2, true, true, std::nullopt, 3)) << "below the minimum";
  EXPECT_EQ(state.revision(), std::nullopt);
  ASSERT_TRUE(state.accept(0, true, true, std::nullopt, 0));
  ASSERT_TRUE(state.accept(6, false, true, std::nullopt, 0));
  EXPECT_FALSE(state.accept(5, true, false, std::nullopt, 0)) << "older than the stored report";
  EXPECT_EQ(state.revision(), 6);
  EXPECT_FALSE(state.canUndo());
  EXPECT_TRUE(state.canRedo());
  EXPECT_TRUE(state.accept(6, true, true, std::nullopt, 6)) << "the same revision again";
}

TEST(EditorHistoryState, OneRequestAtATime) {
  EditorHistoryState state;
  ASSERT_TRUE(state.accept(4, true, true, std::nullopt, 0));
  EXPECT_EQ(state.begin(Action::undo, 4, "r1"), 4);
  EXPECT_EQ(state.pendingRequestID(), "r1");
  EXPECT_EQ(state.begin(Action::redo, 4, "r2"), std::nullopt);
  EXPECT_EQ(state.pendingRequestID(), "r1");
  EXPECT_FALSE(state.available(Action::undo, 4));

  // A report for another request leaves the pending one in place.
  EXPECT_TRUE(state.accept(5, true, true, std::string("r0"), 4));
  EXPECT_EQ(state.pendingRequestID(), "r1");
  // The pending request's own report settles it even when refused as old.
  EXPECT_FALSE(state.accept(3, false, false, std::string("r1"), 4));
  EXPECT_EQ(state.pendingRequestID(), std::nullopt);
  EXPECT_EQ(state.revision(), 5);
  EXPECT_TRUE(state.canUndo());
  EXPECT_EQ(state.begin(Action::redo, 5, "r2"), 5);
}

TEST(EditorHistoryState, BeginRefusesWhatIsNotAvailable) {
  EditorHistoryState state;
  EXPECT_EQ(state.begin(Action::undo, 0, "r1"), std::nullopt) << "nothing reported yet";
  ASSERT_TRUE(state.accept(4, true, false, std::nullopt, 0));
  EXPECT_EQ(state.begin(Action::redo, 4, "r1"), std::nullopt);
  EXPECT_EQ(state.begin(Action::undo, 5, "r1"), std::nullopt);
  EXPECT_EQ(state.pendingRequestID(), std::nullopt);
}

TEST(EditorHistoryState, ExpireTurnsBothActionsOffForThePendingRequestOnly) {
  EditorHistoryState state;
  ASSERT_TRUE(state.accept(4, true, true, std::nullopt, 0));
  ASSERT_EQ(state.begin(Action::undo, 4, "r1"), 4);
  EXPECT_FALSE(state.expire("r2"));
  EXPECT_EQ(state.pendingRequestID(), "r1");
  EXPECT_TRUE(state.canUndo());
  EXPECT_TRUE(state.expire("r1"));
  EXPECT_EQ(state.pendingRequestID(), std::nullopt);
  EXPECT_FALSE(state.available(Action::undo, 4));
  EXPECT_FALSE(state.available(Action::redo, 4));
  EXPECT_FALSE(state.expire("r1")) << "nothing pending any more";
}

TEST(EditorHistoryState, ResetForgetsEverything) {
  EditorHistoryState state;
  ASSERT_TRUE(state.accept(9, true, true, std::nullopt, 0));
  ASSERT_TRUE(state.begin(Action::redo, 9, "r1"));
  state.reset();
  EXPECT_EQ(state.revision(), std::nullopt);
  EXPECT_FALSE(state.canUndo());
  EXPECT_FALSE(state.canRedo());
  EXPECT_EQ(state.pendingRequestID(), std::nullopt);
  EXPECT_TRUE(state.accept(1, true, false, std::nullopt, 0)) << "an older revision is new again";
}

}  // namespace
}  // namespace norvale
