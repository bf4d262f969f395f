/*
 * Checks the menu's rules as plain calls on hand-built JSON states, with no window or page
 * involved. The helpers at the top build a valid open note with epoch 7, and the tests then change
 * one value at a time to see which rule answers. Expected sizes and positions are written as final
 * numbers, so a changed layout constant in the model shows up here.
 */
#include <gtest/gtest.h>

#include "features/shell/window/SummaryMenuModel.h"

namespace norvale {
namespace {

using nlohmann::json;

// Leaves out the title, since neither the layout nor the selection rules read it.
json item(const char* id, int version, bool enabled = true) {
  return {{"templateId", id}, {"templateVersion", version}, {"enabled", enabled}};
}

// A null menu means no "summaryMenu" key at all. Epoch 7 is also the one that the commands further
// down carry when they are meant to match.
json menuNoteState(json menu, int epoch = 7) {
  json state = {{"active", true}, {"screen", "NOTE"}, {"kind", "RAW"}, {"contextEpoch", epoch}};
  if (!menu.is_null()) state["summaryMenu"] = std::move(menu);
  return state;
}

// The items as a list, so that one item in braces is a list of one item
// with every compiler (a braced json of one json is a copy with some).
json menu(int revision, bool loading, std::vector<json> items, std::string message = "") {
  return {{"revision", revision},
          {"loading", loading},
          {"items", json(std::move(items))},
          {"message", std::move(message)}};
}

TEST(SummaryMenuModel, SizesThePanelFromItsContent) {
  struct Case {
    const char* name;
    json state;
    double height;
  };
  json tenItems = json::array();
  for (int i = 0; i < 10; ++i) tenItems.push_back(item("t", 1));
  // The sums behind the heights: 56 + 54 = 110 for the empty notice, 56 + 34 = 90 while loading,
  // 56 + 2 * 32 + 54 = 174 with a message, and 56 + 10 * 32 = 376 cut to 360.
  const Case cases[] = {
      {"no items, not loading", menuNoteState(menu(1, false, json::array())), 110},
      {"no items, loading", menuNoteState(menu(1, true, json::array())), 90},
      {"two items and a message",
       menuNoteState(menu(1, false, {item("a", 1), item("b", 1)}, "選べません")), 174},
      {"ten items, capped", menuNoteState(menu(1, false, tenItems)), 360},
      {"no menu yet counts as loading", menuNoteState(nullptr), 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = SummaryMenuModel::frame(c.state, {800, 600}, {100, 100}, 30);
    EXPECT_EQ(frame.height, c.height);
    EXPECT_EQ(frame.width, 280);
    EXPECT_EQ(frame.y, 134);  // 4 points below the opening control
  }
}

TEST(SummaryMenuModel, KeepsThePanelInsideTheContentView) {
  json state = menuNoteState(menu(1, false, {item("a", 1)}));  // 88 high
  // 700 + 280 passes the right edge at 800, so x moves back to 800 - 280 = 520. In the 250-point
  // content below, the width shrinks first and x then becomes 0.
  EXPECT_EQ(SummaryMenuModel::frame(state, {800, 600}, {700, 100}, 30).x, 520);
  EXPECT_EQ(SummaryMenuModel::frame(state, {800, 600}, {-20, 100}, 30).x, 0);
  EXPECT_EQ(SummaryMenuModel::frame(state, {250, 600}, {100, 100}, 30), (UIRect{0, 134, 250, 88}));
  // Near the bottom the panel is lifted to end at the content's bottom.
  EXPECT_EQ(SummaryMenuModel::frame(state, {800, 600}, {100, 580}, 30).y, 512);
  // A content view lower than 86 points still gets an 86-point frame,
  // placed as if it were only as high as the content view.
  auto low = SummaryMenuModel::frame(state, {800, 60}, {100, 10}, 20);
  EXPECT_EQ(low.height, 86);
  // The height used for placing is 60, so y = 10 + 20 + 4 = 34 is pulled up to 60 - 60 = 0 before
  // the frame grows to 86.
  EXPECT_EQ(low.y, 0);
}

TEST(SummaryMenuModel, OpensOnlyOverAnOpenNoteWithRoom) {
  json open = menuNoteState(nullptr);
  // The content here is exactly the minimum, which still passes. It is smaller than the source
  // because the two sizes are checked independently of each other.
  EXPECT_TRUE(SummaryMenuModel::canOpen(open, {10, 10, 40, 20}, {800, 600}, {220, 110}));
  // 770 + 40 = 810 passes the source width of 800, and in the next check 590 + 20 = 610 passes its
  // height of 600.
  EXPECT_FALSE(SummaryMenuModel::canOpen(open, {770, 10, 40, 20}, {800, 600}, {800, 600}));
  EXPECT_FALSE(SummaryMenuModel::canOpen(open, {10, 590, 40, 20}, {800, 600}, {800, 600}));
  EXPECT_FALSE(SummaryMenuModel::canOpen(open, {10, 10, 40, 20}, {800, 600}, {219, 600}));
  EXPECT_FALSE(SummaryMenuModel::canOpen(open, {10, 10, 40, 20}, {800, 600}, {800, 109}));
  // Each change overwrites one key of an otherwise valid state. The last one is the number 1 in
  // place of true, which must not be taken for active.
  for (auto change : {json{{"active", false}}, json{{"screen", "LIST"}}, json{{"kind", "OTHER"}},
                      json{{"active", 1}}}) {
    json state = open;
    state.update(change);
    EXPECT_FALSE(SummaryMenuModel::canOpen(state, {10, 10, 40, 20}, {800, 600}, {800, 600}))
        << change;
  }
}

TEST(SummaryMenuModel, UpdatesFollowRevisionAndContext) {
  using U = SummaryMenuModel::Update;
  // The baseline for all comparisons: revision 5 in epoch 7.
  json shown = menuNoteState(menu(5, false, json::array()));
  EXPECT_EQ(SummaryMenuModel::update(menuNoteState(menu(4, false, json::array())), shown),
            U::ignore);
  EXPECT_EQ(SummaryMenuModel::update(menuNoteState(menu(5, false, json::array())), shown),
            U::relayout);
  EXPECT_EQ(SummaryMenuModel::update(menuNoteState(menu(6, true, json::array())), shown),
            U::relayout);
  // With no revision in the new state there is nothing to compare, so it is laid out and not
  // ignored.
  EXPECT_EQ(SummaryMenuModel::update(menuNoteState(nullptr), shown), U::relayout);
  // The revision is newer, but epoch 8 against 7 decides first.
  EXPECT_EQ(SummaryMenuModel::update(menuNoteState(menu(6, false, json::array()), 8), shown),
            U::close);
  json list = menuNoteState(menu(6, false, json::array()));
  list["screen"] = "LIST";
  EXPECT_EQ(SummaryMenuModel::update(list, shown), U::close);
  // With the epoch missing on both sides the two count as equal, so the revisions decide again.
  json noEpochs = shown;
  noEpochs.erase("contextEpoch");
  json next = menuNoteState(menu(6, false, json::array()));
  next.erase("contextEpoch");
  EXPECT_EQ(SummaryMenuModel::update(next, noEpochs), U::relayout);
}

TEST(SummaryMenuModel, CommandsFromThePage) {
  using O = SummaryMenuModel::Outcome;
  // Only "tpl-a" in version 2 can be chosen; "tpl-b" is there to show that a disabled item is
  // refused even when id, version and revision all match.
  json shown = menuNoteState(menu(5, false, {item("tpl-a", 2), item("tpl-b", 1, false)}));
  auto select = [](const char* id, int version, int revision) {
    return SummaryMenuCommand{
        "SELECT_NOTE_SUMMARY_TEMPLATE",
        7,
        {{"templateId", id}, {"templateVersion", version}, {"menuRevision", revision}}};
  };
  struct Case {
    const char* name;
    SummaryMenuCommand command;
    json state;
    O outcome;
  };
  json loading = shown;
  loading["summaryMenu"]["loading"] = true;
  // An absent flag differs from false: the selection is refused and the menu sent again, although
  // the layout treats the same menu as loaded.
  json loadingAbsent = shown;
  loadingAbsent["summaryMenu"].erase("loading");
  // The epoch is judged before the action, so a close command from epoch 6, or with none, gives a
  // plain close without focus. Refused selections give republish, while unknown actions and a
  // switch to "RAW" give ignore, which leaves the page as it is.
  const Case cases[] = {
      {"close", {"CLOSE_SUMMARY_MENU", 7, json::object()}, shown, O::closeRestoringFocus},
      {"other epoch", {"CLOSE_SUMMARY_MENU", 6, json::object()}, shown, O::close},
      {"no epoch", {"CLOSE_SUMMARY_MENU", std::nullopt, json::object()}, shown, O::close},
      {"offered template", select("tpl-a", 2, 5), shown, O::dispatch},
      {"disabled template", select("tpl-b", 1, 5), shown, O::republish},
      {"old version", select("tpl-a", 1, 5), shown, O::republish},
      {"outdated menu revision", select("tpl-a", 2, 4), shown, O::republish},
      {"still loading", select("tpl-a", 2, 5), loading, O::republish},
      {"loading absent", select("tpl-a", 2, 5), loadingAbsent, O::republish},
      {"templates", {"OPEN_SUMMARY_TEMPLATES", 7, json::object()}, shown, O::dispatch},
      {"enhanced", {"KIND", 7, {{"kind", "ENHANCED"}}}, shown, O::dispatch},
      {"raw", {"KIND", 7, {{"kind", "RAW"}}}, shown, O::ignore},
      {"anything else", {"OPEN_SETTINGS", 7, json::object()}, shown, O::ignore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SummaryMenuModel::handle(c.command, c.state), c.outcome);
  }
}

}  // namespace
}  // namespace norvale
