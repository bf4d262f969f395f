/*
 * Drives the selection as the shell and the page would: rows go in through update(), tokens and
 * counters are read back, and commands return as JSON through handle(). The fixture checks the
 * published slot against NoteSelectionWire::state with the row ids last shown, so `current` has to
 * match the rows given before the command helper is used. The tests outside the fixture cover the
 * display order and the normalising of a note set.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/home/rules/NoteSelectionWire.h"
#include "features/home/rules/SelectedNoteSelection.h"
#include "features/home/rules/SelectedNoteSet.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Row = SelectedNoteSelection::Row;

// The n-th canonical id, distinct for every n below 2^48.
std::string id(unsigned long long n) {
  // 37 holds 36 characters and the NUL. The number fills twelve lower-case hex digits: id(99) ends
  // in 000000000063.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx", n);
  return text;
}

// Ids from `first` up to but not including first + count: rows(5000, 3) gives 5000, 5001 and 5002.
// Row and note share an id, as on the meeting list.
std::vector<Row> rows(unsigned long long first, unsigned long long count) {
  std::vector<Row> result;
  for (unsigned long long n = first; n < first + count; ++n)
    result.push_back(*Row::make(id(n), id(n)));
  return result;
}

std::set<std::string, std::less<>> rowIDs(const std::vector<Row>& shown) {
  std::set<std::string, std::less<>> ids;
  for (const Row& row : shown) ids.insert(row.rowID);
  return ids;
}

class SelectionTest : public ::testing::Test {
 protected:
  // Shows a list that is ready, askable and editable. A failing ASSERT ends this helper alone, not
  // the test that called it.
  void show(const std::vector<Row>& shown, const std::string& origin = "LIST|ALL") {
    current = shown;
    selection.update(origin, shown, true, true, true, "チャットは準備中です。");
    const auto slot = selection.snapshot();
    ASSERT_TRUE(slot);
    ASSERT_TRUE(NoteSelectionWire::state(*slot, rowIDs(current))) << slot->dump();
  }
  // Reads a fresh snapshot each time, because a change of rows replaces the tokens. There must be
  // an origin, or there is no slot to read.
  std::string token(std::size_t index) const {
    return selection.snapshot()->at("visibleRows").at(index).at("token");
  }
  json counters() const {
    return {{"epoch", selection.currentEpoch()}, {"revision", selection.revision()}};
  }
  // Sends the counters of this moment, so a refusal isn't due to stale ones unless `extra`
  // overrides them. The slot has to be well formed after a refused command too.
  bool command(const char* action, json extra = json::object()) {
    json payload = counters();
    payload.update(extra);
    const bool applied = selection.handle(action, payload);
    EXPECT_TRUE(NoteSelectionWire::state(*selection.snapshot(), rowIDs(current)));
    return applied;
  }
  std::int64_t count() const { return selection.snapshot()->at("count"); }

  SelectedNoteSelection selection;
  std::vector<Row> current;
};

TEST_F(SelectionTest, CountersAndTokensFollowOriginRowsAndReadiness) {
  EXPECT_EQ(selection.currentEpoch(), 1);
  EXPECT_EQ(selection.revision(), 1);
  EXPECT_FALSE(selection.snapshot());
  // The new origin moves epoch and revision from 1 to 2. Empty rows equal the empty ones kept and
  // the list isn't ready, so nothing more counts; the rows then make it 3 and the readiness 4.
  selection.update("LIST|ALL", {}, false, true, true, "");
  EXPECT_EQ(selection.currentEpoch(), 2);
  EXPECT_EQ(selection.revision(), 2);
  selection.update("LIST|ALL", rows(1, 3), false, true, true, "");
  EXPECT_EQ(selection.revision(), 3);
  show(rows(1, 3));
  EXPECT_EQ(selection.revision(), 4);

  const json before = *selection.snapshot();
  show(rows(1, 3));
  EXPECT_EQ(*selection.snapshot(), before);  // nothing moved, not even a token

  ASSERT_TRUE(command("NOTE_SELECTION_SET", {{"token", token(0)}, {"selected", true}}));
  // Row 1 is the same note in the longer list, yet its token differs.
  const std::string oldToken = token(1);
  show(rows(1, 4));  // one more row: every token is new, selection kept
  EXPECT_NE(token(1), oldToken);
  EXPECT_EQ(count(), 1);

  // A repeated row id gives no rows and no readiness.
  std::vector<Row> repeated = rows(1, 2);
  repeated.push_back(repeated[0]);
  selection.update("LIST|ALL", repeated, true, true, true, "");
  // The four rows shown before are dropped, not kept.
  EXPECT_TRUE(selection.snapshot()->at("visibleRows").empty());
  EXPECT_FALSE(selection.ready());
}

// Rows given again under the same stamp are taken as the same rows, and
// everything that would have changed them still does.
TEST_F(SelectionTest, RowsUnderAKnownStampAreTakenAsBefore) {
  selection.update("LIST|ALL", rows(1, 3), true, true, true, "", 7);
  const json first = *selection.snapshot();
  ASSERT_EQ(first["visibleRows"].size(), 3u);
  // The same rows under the same stamp: nothing moves.
  selection.update("LIST|ALL", rows(1, 3), true, true, true, "", 7);
  EXPECT_EQ(*selection.snapshot(), first);
  // A new stamp or none: compared as before.
  selection.update("LIST|ALL", rows(1, 3), true, true, true, "", 8);
  EXPECT_EQ(*selection.snapshot(), first);
  selection.update("LIST|ALL", rows(1, 4), true, true, true, "", 9);
  EXPECT_EQ(selection.snapshot()->at("visibleRows").size(), 4u);
  selection.update("LIST|ALL", rows(1, 2), true, true, true, "");
  EXPECT_EQ(selection.snapshot()->at("visibleRows").size(), 2u);
  // A new session takes the rows again although the stamp is the same.
  selection.update("LIST|MINE", rows(1, 2), true, true, true, "", 10);
  // The session start forgot stamp 10 and emptied the rows. Were the stamp still known, the list
  // would stay empty.
  selection.update("LIST|ALL", rows(1, 2), true, true, true, "", 10);
  EXPECT_EQ(selection.snapshot()->at("visibleRows").size(), 2u);
  EXPECT_TRUE(selection.ready());
  // Repeated rows stay refused under their stamp.
  std::vector<Row> repeated = rows(1, 2);
  repeated.push_back(repeated[0]);
  selection.update("LIST|ALL", repeated, true, true, true, "", 11);
  // The second call skips the comparison, so the refusal has to come from the remembered
  // rowsUnique_; otherwise the list would turn ready with no rows.
  selection.update("LIST|ALL", repeated, true, true, true, "", 11);
  EXPECT_TRUE(selection.snapshot()->at("visibleRows").empty());
  EXPECT_FALSE(selection.ready());
}

// The rows' stamp stays while only the readiness or the counters move (the
// publication then keeps the rows it sent), and moves with anything the
// rows show: new rows and tokens, a changed selection, a new session.
TEST_F(SelectionTest, TheRowsStampMovesWithWhatTheRowsShow) {
  EXPECT_EQ(selection.rowsStamp(), "");
  show(rows(1, 3));
  const json shown = *selection.snapshot();
  std::string stamp = selection.rowsStamp();
  // Same rows, no longer ready: the revision moves and the generation doesn't.
  selection.update("LIST|ALL", rows(1, 3), false, true, true, "");
  EXPECT_EQ(selection.rowsStamp(), stamp) << "only the readiness moved";
  json withoutRows = *selection.snapshotWithoutRows();
  EXPECT_FALSE(withoutRows.contains("visibleRows"));
  // The rows published earlier, joined to the new slot, have to give the full snapshot.
  withoutRows["visibleRows"] = shown["visibleRows"];
  EXPECT_EQ(withoutRows, *selection.snapshot());
  EXPECT_NE(selection.revision(), shown["revision"]);

  // Takes over the new stamp after each check, so a step is compared with the one before it and
  // not with the start.
  const auto moved = [&](const char* what) {
    EXPECT_NE(selection.rowsStamp(), stamp) << what;
    stamp = selection.rowsStamp();
  };
  show(rows(1, 4));
  moved("a row more");
  ASSERT_TRUE(command("NOTE_SELECTION_SET", {{"token", token(0)}, {"selected", true}}));
  moved("a row selected");
  ASSERT_TRUE(command("NOTE_SELECTION_CLEAR"));
  moved("the selection cleared");
  show(rows(1, 4), "LIST|MINE");
  moved("a new session");
  selection.invalidate();
  EXPECT_EQ(selection.rowsStamp(), "");
  EXPECT_FALSE(selection.snapshotWithoutRows());
}

TEST_F(SelectionTest, CommandsReplaceTheSelection) {
  show(rows(0, 6));
  // `extra` is a function so that a token is read when its step runs. The steps build on each
  // other: `count` is the size after the step, not the change it makes.
  struct Step {
    const char* action;
    std::function<json()> extra;
    bool applied;
    std::int64_t count;
  };
  const std::vector<Step> steps = {
      {"NOTE_SELECTION_SET",
       [&] {
         return json{{"token", token(0)}, {"selected", true}};
       },
       true, 1},
      {"NOTE_SELECTION_SET",
       [&] {
         // Selecting a selected note still counts as applied and moves the revision.
         return json{{"token", token(0)}, {"selected", true}};
       },
       true, 1},
      {"NOTE_SELECTION_RANGE",
       [&] {
         // The anchor comes after the target: rows 2 to 5 are four notes, and row 0 from the step
         // before is gone.
         return json{{"anchorToken", token(5)}, {"token", token(2)}};
       },
       true, 4},
      {"NOTE_SELECTION_SINGLE",
       [&] {
         return json{{"token", token(1)}, {"selected", true}};
       },
       true, 1},
      {"NOTE_SELECTION_SINGLE",
       [&] {
         return json{{"token", token(1)}, {"selected", false}};
       },
       true, 0},
      {"NOTE_SELECTION_VISIBLE",
       [&] {
         return json{{"selected", true}};
       },
       true, 6},
      {"NOTE_SELECTION_CLEAR", [&] { return json::object(); }, true, 0},
      {"NOTE_SELECTION_SET",
       [&] {
         // An id in the right form that is no row's token.
         return json{{"token", id(99)}, {"selected", true}};
       },
       false, 0},
      {"NOTE_SELECTION_RANGE",
       [&] {
         return json{{"anchorToken", id(99)}, {"token", token(2)}};
       },
       false, 0},
  };
  for (const Step& step : steps) {
    const std::int64_t revision = selection.revision();
    EXPECT_EQ(command(step.action, step.extra()), step.applied) << step.action;
    EXPECT_EQ(count(), step.count) << step.action;
    // An unknown token leaves no message, so the revision stays, unlike a refusal over the limit.
    EXPECT_EQ(selection.revision(), revision + (step.applied ? 1 : 0)) << step.action;
  }
  const auto& visible = selection.snapshot()->at("visibleRows");
  ASSERT_TRUE(command("NOTE_SELECTION_RANGE", {{"anchorToken", token(5)}, {"token", token(2)}}));
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(selection.snapshot()->at("visibleRows")[i]["selected"], i >= 2) << i << visible;
}

TEST_F(SelectionTest, StaleOrInadmissibleCommandsChangeNothing) {
  show(rows(0, 2));
  // The rows don't change in this test, so this token stays valid and can't be the cause of a
  // refusal further down.
  const json select = {{"token", token(0)}, {"selected", true}};
  json stale = counters();
  // An older revision is refused and so is a later epoch: the counters must be equal, not merely
  // recent enough.
  stale["revision"] = selection.revision() - 1;
  stale.update(select);
  EXPECT_FALSE(selection.handle("NOTE_SELECTION_SET", stale));
  json otherEpoch = counters();
  otherEpoch["epoch"] = selection.currentEpoch() + 1;
  otherEpoch.update(select);
  EXPECT_FALSE(selection.handle("NOTE_SELECTION_SET", otherEpoch));
  json upper = counters();
  upper.update(select);
  std::string shouting = upper["token"];
  for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["token"] = shouting;
  EXPECT_FALSE(selection.handle("NOTE_SELECTION_SET", upper));

  selection.update("LIST|ALL", current, true, true, false, "");  // not editable
  EXPECT_FALSE(command("NOTE_SELECTION_SET", select));
  selection.update("LIST|ALL", current, false, true, true, "");  // not ready
  EXPECT_FALSE(command("NOTE_SELECTION_SET", select));
  EXPECT_EQ(count(), 0);
}

TEST_F(SelectionTest, LimitIsRefusedWithAMessageAndHiddenNotesStay) {
  show(rows(0, 999));
  ASSERT_TRUE(command("NOTE_SELECTION_VISIBLE", {{"selected", true}}));
  show(rows(5000, 3), "LIST|ALL");  // same list, other rows: the 999 stay
  EXPECT_EQ(count(), 999);
  const std::int64_t revision = selection.revision();
  // 999 hidden notes and three shown make 1002, so none of the three is added. The revision still
  // moves, for the message.
  EXPECT_FALSE(command("NOTE_SELECTION_VISIBLE", {{"selected", true}}));
  EXPECT_EQ(selection.revision(), revision + 1);
  EXPECT_EQ(count(), 999);
  EXPECT_EQ(selection.snapshot()->at("message"),
            "選択できるノートは1000件までです。選択を減らしてください。（確認コード: "
            "CHAT_SCOPE_TOO_LARGE）");
  // One more note makes exactly 1000, which is allowed, and the applied command clears the
  // message.
  ASSERT_TRUE(command("NOTE_SELECTION_SET", {{"token", token(0)}, {"selected", true}}));
  EXPECT_EQ(count(), 1000);
  EXPECT_EQ(selection.snapshot()->at("message"), "");
  // One of the three shown rows was selected; the 999 hidden notes are not touched.
  ASSERT_TRUE(command("NOTE_SELECTION_VISIBLE", {{"selected", false}}));
  EXPECT_EQ(count(), 999);
}

TEST_F(SelectionTest, MessagePrefersRefusalThenBlockedReason) {
  show(rows(0, 1));
  selection.update("LIST|ALL", current, true, false, true, "チャットは準備中です。");
  EXPECT_EQ(selection.snapshot()->at("message"), "");  // nothing selected
  // Selecting stays possible while asking is blocked, and the reason shows once there is a note to
  // ask about.
  ASSERT_TRUE(command("NOTE_SELECTION_SET", {{"token", token(0)}, {"selected", true}}));
  EXPECT_EQ(selection.snapshot()->at("message"), "チャットは準備中です。");
  EXPECT_FALSE(selection.snapshot()->at("canAsk"));
  EXPECT_FALSE(selection.freeze(counters()));
}

TEST_F(SelectionTest, FreezeAndIsCurrent) {
  show(rows(0, 3));
  EXPECT_FALSE(selection.freezeForOrganization(counters()));  // nothing selected
  // Given from row 2 back to row 1, yet the frozen ids come out ascending.
  ASSERT_TRUE(command("NOTE_SELECTION_RANGE", {{"anchorToken", token(2)}, {"token", token(1)}}));
  const auto frozen = selection.freeze(counters());
  ASSERT_TRUE(frozen);
  EXPECT_EQ(frozen->notes.ids(), (std::vector<std::string>{id(1), id(2)}));
  EXPECT_EQ(frozen->origin, "LIST|ALL");
  json withExtra = counters();
  // One key too many refuses the payload although both counters are right.
  withExtra["token"] = token(0);
  EXPECT_FALSE(selection.freezeForOrganization(withExtra));
  json stale = counters();
  stale["revision"] = selection.revision() - 1;
  EXPECT_FALSE(selection.freezeForOrganization(stale));
  selection.update("LIST|ALL", current, true, false, true, "");
  EXPECT_FALSE(selection.freeze(counters()));  // the chat may not be asked
  // Losing the chat moves no revision and leaves organising open, so the current counters freeze
  // an equal selection.
  EXPECT_EQ(selection.freezeForOrganization(counters()), frozen);

  show(rows(0, 4));  // new rows keep a frozen selection current
  EXPECT_TRUE(selection.isCurrent(*frozen));
  // The revision moves with both commands, but isCurrent() looks at the notes: adding note 0
  // breaks the match and removing it restores it.
  ASSERT_TRUE(command("NOTE_SELECTION_SET", {{"token", token(0)}, {"selected", true}}));
  EXPECT_FALSE(selection.isCurrent(*frozen));
  ASSERT_TRUE(command("NOTE_SELECTION_SET", {{"token", token(0)}, {"selected", false}}));
  EXPECT_TRUE(selection.isCurrent(*frozen));

  // Leaving the list and coming back is a new session.
  const std::int64_t epoch = selection.currentEpoch();
  show(rows(0, 4), "SEARCH|q");
  show(rows(0, 4), "LIST|ALL");
  EXPECT_EQ(selection.currentEpoch(), epoch + 2);
  // The same two notes under the same origin: the owner is what differs.
  ASSERT_TRUE(command("NOTE_SELECTION_RANGE", {{"anchorToken", token(2)}, {"token", token(1)}}));
  EXPECT_FALSE(selection.isCurrent(*frozen));

  selection.invalidate();
  EXPECT_FALSE(selection.snapshot());
  // Invalidating starts a session too, which adds the third epoch and empties the selection.
  EXPECT_EQ(selection.currentEpoch(), epoch + 3);
  EXPECT_TRUE(selection.isEmpty());
}

// The stamp stands in for the snapshot where a publication must not read
// every row: it moves exactly when the snapshot does.
TEST_F(SelectionTest, TheStampMovesExactlyWhenTheSnapshotDoes) {
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  // The returned function copies the rows and the reason, as the steps run after these arguments
  // are gone. `origin` is kept as a pointer, which holds for the string literals passed here.
  const auto update = [this](std::vector<Row> shown, bool ready, bool canAsk,
                             const std::string& blocked, const char* origin = "LIST|ALL") {
    return [this, shown, ready, canAsk, blocked, origin] {
      current = shown;
      selection.update(origin, shown, ready, canAsk, true, blocked);
    };
  };
  const auto select = [this](std::size_t index, bool on) {
    return [this, index, on] {
      command("NOTE_SELECTION_SET", {{"token", token(index)}, {"selected", on}});
    };
  };
  // Some steps change the slot and some don't. Selecting again moves both slot and stamp, by the
  // revision; the same rows, the repeated row given again and the second invalidation move
  // neither.
  const std::vector<Step> steps = {
      {"first rows", update(rows(0, 3), true, true, "")},
      {"the same rows again", update(rows(0, 3), true, true, "")},
      {"one selected", select(1, true)},
      {"selected again", select(1, true)},
      {"the chat may not be asked", update(rows(0, 3), true, false, "")},
      {"with a reason", update(rows(0, 3), true, false, "チャットは準備中です。")},
      {"another reason", update(rows(0, 3), true, false, "送信中です。")},
      {"not ready", update(rows(0, 3), false, false, "送信中です。")},
      {"ready", update(rows(0, 3), true, true, "")},
      {"other rows", update(rows(2, 3), true, true, "")},
      {"a repeated row",
       update({*Row::make(id(1), id(1)), *Row::make(id(1), id(1))}, true, true, "")},
      {"the repeated row again",
       update({*Row::make(id(1), id(1)), *Row::make(id(1), id(1))}, true, true, "")},
      {"unique rows", update(rows(0, 2), true, true, "")},
      {"deselected", select(0, false)},
      {"another origin", update(rows(0, 2), true, true, "", "SEARCH|q")},
      {"invalidated", [this] { selection.invalidate(); }},
      {"invalidated again", [this] { selection.invalidate(); }},
  };
  std::optional<json> before = selection.snapshot();
  std::string stamp = selection.stamp();
  for (const Step& step : steps) {
    step.run();
    const std::optional<json> after = selection.snapshot();
    // Fails both ways: for a stamp that stays while the slot changes and for one that moves
    // without it. With no origin, the empty stamp goes with the missing slot.
    EXPECT_EQ(selection.stamp() == stamp, after == before) << step.what;
    before = after;
    stamp = selection.stamp();
  }
}

TEST(SelectedNoteSelection, HomeDisplayOrder) {
  using Dated = SelectedNoteSelection::DatedRow;
  const auto at = [](unsigned long long n, std::optional<double> date, const char* zone) {
    return Dated{*Row::make(id(n), id(n)), date, zone};
  };
  // 2024-03-01T10:00:00Z = 1709287200.
  const double march1 = 1709287200;
  // The fractions .9995 and .9991 both floor to 999 ms, so 1 and 2 tie and keep their order. Entry
  // 7 floors down rather than towards zero, which puts it a day before entry 8.
  const std::vector<Dated> entries = {
      at(0, std::nullopt, "Asia/Tokyo"),
      at(1, march1 + 0.9995, "UTC"),
      at(2, march1 + 0.9991, "UTC"),            // same millisecond as 1
      at(3, march1 + 86400, "UTC"),             // 2024-03-02
      at(4, march1 + 3600, "UTC"),              // later on 03-01
      at(5, march1 + 15 * 3600, "Asia/Tokyo"),  // 03-02 in Tokyo, 03-01 in UTC
      at(6, std::nullopt, "UTC"),
      at(7, -0.0005, "UTC"),  // floors to -1 ms: 1969-12-31
      at(8, 0, "UTC"),        // 1970-01-01
  };
  std::vector<std::string> order;
  for (const Row& row : SelectedNoteSelection::homeDisplayOrder(entries))
    order.push_back(row.rowID);
  // 3 and 5 fall on 03-02, the later instant first; 4 is at 11:00 on 03-01, ahead of 1 and 2; the
  // undated 0 and 6 close the list in input order.
  EXPECT_EQ(order, (std::vector<std::string>{id(3), id(5), id(4), id(1), id(2), id(8), id(7), id(0),
                                             id(6)}));
}

TEST(SelectedNoteSet, Normalises) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The upper-case id is taken and lowered, and the ids are sorted.
  auto set = SelectedNoteSet::make({id(2), upper, id(1)});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->ids(), (std::vector<std::string>{id(1), id(2), lower}));
  // Once lowered these two are the same id, and a duplicate refuses the set instead of being
  // merged.
  EXPECT_FALSE(SelectedNoteSet::make({upper, lower}));
  EXPECT_FALSE(SelectedNoteSet::make({}));
  EXPECT_FALSE(SelectedNoteSet::make({"{" + lower + "}"}));
  EXPECT_FALSE(SelectedNoteSet::make({"0f8fad5bd9cb469fa16570867728950e"}));
  std::vector<std::string> many;
  for (unsigned long long n = 0; n < 1000; ++n) many.push_back(id(n));
  EXPECT_TRUE(SelectedNoteSet::make(many));
  // Ids 0 to 999 fill the set; this one is the 1001st.
  many.push_back(id(1000));
  EXPECT_FALSE(SelectedNoteSet::make(many));
}

}  // namespace
}  // namespace norvale
