#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/folders/rules/FolderNoteCandidates.h"
#include "features/folders/rules/FolderNoteCandidatesHost.h"
#include "features/folders/rules/QueuedFolderServiceForTesting.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kCandidatesFolder[] = "00000000-0000-4000-8000-00000000f001";

std::string candidateID(int n) {
  // 36 characters of a UUID and the terminator: the prefix has 24 and `%012d` pads the number to
  // 12, so 1 ends in 000000000001.
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

json candidateRecord(int n, bool isMember) {
  return {{"id", candidateID(n)}, {"label", "ノート" + std::to_string(n)}, {"is_member", isMember}};
}

// Without `next` the cursor is a JSON null but the member is still there, which marks the last
// page. A reply that lacks the member is a different case, and a failure.
json candidatePage(std::vector<json> items, json next = nullptr) {
  return {{"items", std::move(items)}, {"next_cursor", std::move(next)}};
}

class DialogPane final : public FolderNoteCandidatesHost {
 public:
  bool active() const override { return shown; }
  std::int64_t epoch() const override { return paneEpoch; }
  std::optional<std::string> dialogFolder() const override { return folder; }
  bool addingNotes() const override { return adding; }
  void publish() override { ++publications; }

  // These defaults describe a pane whose replies are taken: shown, on the right folder, with the
  // adding dialog open. The stale-reply cases change one of them at a time.
  bool shown = true;
  std::int64_t paneEpoch = 1;
  std::optional<std::string> folder = kCandidatesFolder;
  bool adding = true;
  int publications = 0;
};

class FolderNoteCandidatesTest : public ::testing::Test {
 protected:
  // The cursor the last read sent, if any.
  std::optional<std::string> sentCursor() const {
    // Needs at least one recorded request, since back() on an empty vector is undefined. No cursor
    // in the query means the first page was asked for.
    for (const auto& [name, value] : requests.back().query) {
      if (name == "cursor") return value;
    }
    return std::nullopt;
  }

  void settle() { executor.advance(10ms); }

  // Declaration order matters: `scope` needs the executor, `replies` and `requests` are references
  // into `service`, and `candidates` is built from the pane, the scope and the service's call. It
  // comes last, so it is also destroyed first.
  ManualExecutor executor;
  TaskScope scope{executor};
  DialogPane pane;
  QueuedFolderService service;
  std::deque<json>& replies = service.replies;
  std::vector<FolderPaneRequest>& requests = service.requests;
  FolderNoteCandidates candidates{
      {"00000000-0000-4000-8000-00000000b001", service.call()}, pane, scope};
};

TEST_F(FolderNoteCandidatesTest, PagesForwardAndBackThroughTheCursorsItWasGiven) {
  // The third reply is the first page again, because going back reads the page anew and does not
  // show a kept copy. That is why three requests are expected at the end.
  replies = {candidatePage({candidateRecord(1, false)}, "c1"),
             candidatePage({candidateRecord(2, false)}, "c2"),
             candidatePage({candidateRecord(1, false)}, "c1")};
  candidates.start();
  settle();
  EXPECT_EQ(sentCursor(), std::nullopt);
  EXPECT_EQ(candidates.snapshot(true)["hasPrevious"], false);

  candidates.page("NEXT");
  settle();
  EXPECT_EQ(sentCursor(), "c1");
  EXPECT_EQ(candidates.snapshot(true)["items"][0]["id"], candidateID(2));
  EXPECT_EQ(candidates.snapshot(true)["hasPrevious"], true);

  candidates.page("PREVIOUS");
  settle();
  EXPECT_EQ(sentCursor(), std::nullopt);
  EXPECT_EQ(candidates.snapshot(true)["hasPrevious"], false);
  EXPECT_EQ(requests.size(), 3u);
}

TEST_F(FolderNoteCandidatesTest, GoesNoFurtherThanFortyNinePagesBack) {
  replies.push_back(candidatePage({candidateRecord(0, false)}, "c0"));
  candidates.start();
  settle();
  // One first page and 49 steps make 50 requests, each reply carrying a further cursor.
  for (int n = 1; n <= 49; ++n) {
    replies.push_back(candidatePage({candidateRecord(n, false)}, "c" + std::to_string(n)));
    candidates.page("NEXT");
    settle();
  }
  ASSERT_EQ(requests.size(), 50u);
  // There is still a next page, so the step refused below is refused for the length of the way
  // back and not for want of a cursor.
  EXPECT_EQ(candidates.snapshot(true)["hasNext"], true);
  candidates.page("NEXT");
  EXPECT_EQ(requests.size(), 50u);
  EXPECT_FALSE(candidates.loading());
}

TEST_F(FolderNoteCandidatesTest, TicksOnlyListedRowsThatAreNotMembers) {
  replies = {candidatePage(
      {candidateRecord(1, false), candidateRecord(2, true), candidateRecord(3, false)})};
  candidates.start();
  settle();

  struct Case {
    std::string id;
    bool ticked;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {candidateID(1), true, {candidateID(1)}},
      {candidateID(1), true, {candidateID(1)}},  // ticked twice is ticked once
      {candidateID(2), true, {candidateID(1)}},  // a member
      {candidateID(9), true, {candidateID(1)}},  // not on the page
      {candidateID(3), true, {candidateID(1), candidateID(3)}},
      {candidateID(1), false, {candidateID(3)}},
  };
  // The cases share one list and build on each other, so their order counts: the fifth leaves
  // notes 1 and 3 ticked, and the sixth takes 1 away to leave 3.
  for (const Case& c : cases) {
    candidates.tick(c.id, c.ticked);
    EXPECT_EQ(candidates.ticked(), c.expected) << c.id << " " << c.ticked;
  }

  // Only note 3 is ticked here. Ticking the page adds note 1, passes over the member 2, and the
  // result lists 1 before 3 although 3 was ticked first.
  candidates.tickPage(true);
  EXPECT_EQ(candidates.ticked(), (std::vector<std::string>{candidateID(1), candidateID(3)}));
  // Adding a note clears its tick and turns its row into a member's, so ticking the whole page
  // afterwards no longer picks it up.
  candidates.added(candidateID(1));
  EXPECT_EQ(candidates.ticked(), std::vector<std::string>{candidateID(3)});
  EXPECT_EQ(candidates.snapshot(true)["items"][0]["isMember"], true);
  candidates.tickPage(true);
  EXPECT_EQ(candidates.ticked(), std::vector<std::string>{candidateID(3)});
  candidates.tickPage(false);
  EXPECT_TRUE(candidates.ticked().empty());
}

TEST_F(FolderNoteCandidatesTest, NothingIsTickedWhileAPageIsRead) {
  replies = {candidatePage({candidateRecord(1, false)}),
             candidatePage({candidateRecord(1, false)})};
  candidates.start();
  settle();
  // The search starts a read, and both ticks come before the executor runs again, so they meet a
  // list that is still loading.
  candidates.search("ノート");
  candidates.tick(candidateID(1), true);
  candidates.tickPage(true);
  EXPECT_TRUE(candidates.ticked().empty());
  executor.runUntilIdle();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().query[1], (std::pair<std::string, std::string>{"query", "ノート"}));
}

TEST_F(FolderNoteCandidatesTest, AReplyIsDroppedOnceItsReadIsNoLongerTheCurrentOne) {
  struct Case {
    const char* what;
    std::function<void(FolderNoteCandidates&, DialogPane&)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"a newer search", [](FolderNoteCandidates& list, DialogPane&) { list.search("新しい"); }},
      {"the read stopped", [](FolderNoteCandidates& list, DialogPane&) { list.stop(); }},
      {"the dialog on another folder",
       [](FolderNoteCandidates&, DialogPane& p) { p.folder = candidateID(7); }},
      {"another dialog", [](FolderNoteCandidates&, DialogPane& p) { p.adding = false; }},
      {"the pane hidden", [](FolderNoteCandidates&, DialogPane& p) { p.shown = false; }},
      {"a new epoch", [](FolderNoteCandidates&, DialogPane& p) { ++p.paneEpoch; }},
  };
  for (const Case& c : cases) {
    // Assigned in place: the fields go back to their defaults while the list keeps the same pane
    // object. Without it, one case's change would make the next case's reply stale too.
    pane = DialogPane{};
    // Replacing the queue also discards a reply the previous case left unread. The second page is
    // there for the newer search, which makes a read of its own.
    replies = {candidatePage({candidateRecord(1, false)}),
               candidatePage({candidateRecord(2, false)})};
    candidates.close();
    candidates.start();
    c.meanwhile(candidates, pane);
    settle();
    settle();
    const json shown = candidates.snapshot(true)["items"];
    // An empty list and one showing note 2 both pass; what must not appear is note 1, the answer
    // to the read that was overtaken.
    EXPECT_TRUE(shown.empty() || shown[0]["id"] != candidateID(1)) << c.what;
  }
}

TEST_F(FolderNoteCandidatesTest, AReplyOfTheWrongShapeIsAFailureShownInTheList) {
  std::vector<json> tooMany;
  // One row more than the 50 a page may hold.
  for (int n = 1; n <= 51; ++n) tooMany.push_back(candidateRecord(n, false));
  const std::vector<std::pair<const char*, json>> cases = {
      {"more than a page", candidatePage(tooMany)},
      {"a note twice", candidatePage({candidateRecord(1, false), candidateRecord(1, true)})},
      {"a note without its membership", candidatePage({{{"id", candidateID(1)}, {"label", "x"}}})},
      {"an id that is no UUID",
       candidatePage({{{"id", "1"}, {"label", "x"}, {"is_member", false}}})},
      {"no cursor member", {{"items", json::array()}}},
      {"an empty cursor", candidatePage({}, "")},
  };
  for (const auto& [what, reply] : cases) {
    // A good page comes first so that the failed search has something to leave in place: note 5
    // must still be listed beside the message.
    replies = {candidatePage({candidateRecord(5, false)}), reply};
    candidates.close();
    candidates.start();
    settle();
    candidates.search("x");
    settle();
    const json shown = candidates.snapshot(true);
    EXPECT_FALSE(shown["message"].get<std::string>().empty()) << what;
    EXPECT_EQ(shown["items"].size(), 1u) << what;
    EXPECT_EQ(shown["items"][0]["id"], candidateID(5)) << what;
    EXPECT_EQ(shown["loading"], false) << what;
  }
}

TEST_F(FolderNoteCandidatesTest, ShowsNothingWhileThePaneIsOff) {
  replies = {candidatePage({candidateRecord(1, false)}, "c1")};
  candidates.start();
  settle();
  candidates.tick(candidateID(1), true);
  // Switching the pane off empties the snapshot only. The page itself is kept, as the last line
  // shows by asking again with the pane on.
  const json off = candidates.snapshot(false);
  EXPECT_TRUE(off["items"].empty());
  EXPECT_EQ(off["hasNext"], false);
  EXPECT_EQ(candidates.snapshot(true)["hasNext"], true);
}

}  // namespace
}  // namespace norvale
