#include <gtest/gtest.h>

#include "features/notes/editor/rules/EditMenu.h"
#include "features/notes/editor/rules/EditorRevokeReason.h"

namespace norvale {
namespace {

TEST(EditMenu, SixItemsInOrderWithTheirKeys) {
  const std::vector<EditMenuItem> items = EditMenu::make();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(EditMenu::title, "編集");
  EXPECT_EQ(items[0], (EditMenuItem{"取り消す", "undo", 'z', false}));
  EXPECT_EQ(items[1], (EditMenuItem{"やり直す", "redo", 'z', true}));
  EXPECT_EQ(items[5], (EditMenuItem{"すべて選択", "selectAll", 'a', false}));
  EXPECT_EQ(rawValue(EditorRevokeReason::navigated), "NAVIGATED");
  EXPECT_EQ(rawValue(EditorRevokeReason::windowClosed), "WINDOW_CLOSED");
  EXPECT_EQ(rawValue(EditorRevokeReason::noteKindChanged), "NOTE_KIND_CHANGED");
}

}  // namespace
}  // namespace norvale
