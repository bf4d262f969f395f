#include <gtest/gtest.h>

#include "features/notes/editor/rules/EditorDraftState.h"

namespace norvale {
namespace {

TEST(EditorDraftState, RevisionsOnlyGrow) {
  EditorDraftState state;
  EXPECT_FALSE(state.hasChanges());
  state.observe(5);
  EXPECT_TRUE(state.hasChanges());
  state.committed(5);
  EXPECT_FALSE(state.hasChanges());
  state.observe(3);
  state.committed(2);
  EXPECT_EQ(state.latestRevision(), 5);
  EXPECT_EQ(state.cleanRevision(), 5);
  EXPECT_FALSE(state.hasChanges());
}

TEST(EditorDraftState, AcceptCleanTakesOnlyAnIdleReportOnTheCurrentBase) {
  struct Case {
    const char* name;
    std::int64_t local, base, baseOrder;
    bool idle;
    bool accepted;
  };
  // Before each case: latest 6, clean 4, note at revision 10, order version 2.
  const Case cases[] = {
      {"matching report", 7, 10, 2, true, true},
      {"matching report at the latest revision", 6, 10, 2, true, true},
      {"not idle", 7, 10, 2, false, false},
      {"older than the latest report", 5, 10, 2, true, false},
      {"another base revision", 7, 9, 2, true, false},
      {"another base order version", 7, 10, 3, true, false},
  };
  for (const Case& c : cases) {
    EditorDraftState state;
    state.observe(6);
    state.committed(4);
    EXPECT_EQ(state.acceptClean(c.local, c.base, c.baseOrder, 10, 2, c.idle), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(state.latestRevision(), c.local) << c.name;
      EXPECT_EQ(state.cleanRevision(), c.local) << c.name;
      EXPECT_FALSE(state.hasChanges()) << c.name;
    } else {
      EXPECT_EQ(state.latestRevision(), 6) << c.name;
      EXPECT_EQ(state.cleanRevision(), 4) << c.name;
    }
  }
}

TEST(EditorDraftState, AcceptCleanNeverMovesTheCleanRevisionBack) {
  EditorDraftState state;
  state.committed(9);  // a save confirmed ahead of the page's reports
  state.observe(3);
  EXPECT_FALSE(state.acceptClean(5, 1, 1, 1, 1, true));
  EXPECT_EQ(state.cleanRevision(), 9);
  EXPECT_EQ(state.latestRevision(), 3);
}

}  // namespace
}  // namespace norvale
