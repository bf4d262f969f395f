/*
 * Exercises FolderOpenNotes with a pane that stays active at epoch 1, queued replies and a clock
 * moved by hand. A test queues a page, calls load() or page(), advances 10 ms so that the read can
 * land, and then checks the rows, the paging flags, the requests and the message the pane was
 * given. The pane's folder and row are plain fields, so a test can open another folder in mid-read
 * or change the right to remove notes between reads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderOpenNotesHost.h"
#include "features/folders/rules/QueuedFolderServiceForTesting.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kOpenFolder[] = "00000000-0000-4000-8000-00000000f101";
constexpr char kSubfolder[] = "00000000-0000-4000-8000-00000000f102";
constexpr char kActor[] = "00000000-0000-4000-8000-00000000a101";

std::string openNoteID(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

// A note of the open folder as the service lists it.
json listedNote(int n) {
  // A note that passes each check and belongs to the open folder itself. Author, times and
  // timezone are left out, since a note without them is still accepted. With `can_manage` false,
  // whether it may be removed rests on the folder's row alone.
  return {{"id", openNoteID(n)},
          {"title", "ノート" + std::to_string(n)},
          {"lifecycle", "ACTIVE"},
          {"can_manage", false},
          {"folder_ids", json::array({kOpenFolder})}};
}

json notesPage(std::vector<json> items, json next = nullptr) {
  return {{"items", std::move(items)}, {"next_cursor", std::move(next)}};
}

class OpenFolderPane final : public FolderOpenNotesHost {
 public:
  bool active() const override { return true; }
  std::int64_t epoch() const override { return 1; }
  std::optional<std::string> openFolder() const override { return folder; }
  const json* openFolderRow() const override { return &row; }
  // Nothing to record: the tests ask the list itself for its state after each read.
  void publish() override {}
  void showFailure(std::string text) override { message = std::move(text); }

  std::optional<std::string> folder = kOpenFolder;
  json row = {{"id", kOpenFolder}, {"canRemove", false}};
  std::string message;
};

class FolderOpenNotesTest : public ::testing::Test {
 protected:
  FolderOpenNotes make(FolderMembershipMode mode) {
    // Returned as a fresh object because the class can't be copied or moved: it is built directly
    // in the caller's variable, and a named local here would not compile.
    return FolderOpenNotes({"00000000-0000-4000-8000-00000000b101", kActor, mode, service.call()},
                           pane, scope);
  }

  // Reads the first page with `reply` and settles.
  void readFirst(FolderOpenNotes& notes, json reply) {
    replies.push_back(std::move(reply));
    notes.load(false, std::nullopt, std::nullopt);
    executor.advance(10ms);
  }

  // The scope needs the executor, and the last two are references into `service`, so each must
  // follow what it uses.
  ManualExecutor executor;
  TaskScope scope{executor};
  OpenFolderPane pane;
  QueuedFolderService service;
  std::deque<json>& replies = service.replies;
  std::vector<FolderPaneRequest>& requests = service.requests;
};

TEST_F(FolderOpenNotesTest, ANoteThatIsNotWhatTheListPromisesFailsThePage) {
  // Each case starts from a valid note 2 and changes one thing, so the page can fail for one
  // reason only. The repeated note is the exception: it is valid by itself and wrong only beside
  // the first.
  const auto with = [](auto change) {
    json note = listedNote(2);
    change(note);
    return note;
  };
  const std::vector<std::pair<const char*, json>> cases = {
      {"an id that is no UUID", with([](json& n) { n["id"] = "2"; })},
      {"the same note twice", listedNote(1)},
      {"a note in the trash", with([](json& n) { n["lifecycle"] = "TRASHED"; })},
      {"no title", with([](json& n) { n.erase("title"); })},
      {"a management right that is no boolean", with([](json& n) { n["can_manage"] = 1; })},
      {"no folders", with([](json& n) { n.erase("folder_ids"); })},
      {"a folder twice", with([](json& n) {
         n["folder_ids"] = json::array({kOpenFolder, kOpenFolder});
       })},
  };
  for (const auto& [what, note] : cases) {
    FolderOpenNotes notes = make(FolderMembershipMode::descendants);
    // A good page first, so that there is a row for the failed read to leave in place.
    readFirst(notes, notesPage({listedNote(1)}));
    // Cleared so that a message found below can only come from the bad page.
    pane.message.clear();
    replies.push_back(notesPage({listedNote(1), note}));
    notes.load(false, std::nullopt, std::nullopt);
    executor.advance(10ms);
    EXPECT_FALSE(pane.message.empty()) << what;
    ASSERT_EQ(notes.rows().size(), 1u) << what;
    EXPECT_FALSE(notes.loading()) << what;
  }
}

TEST_F(FolderOpenNotesTest, ARowSaysWhoWroteItWhenAndWhetherItMayBeRemoved) {
  json mine = listedNote(1);
  mine["author"] = {{"user_id", kActor}, {"display_name", "本人"}};
  // Nine hours ahead of UTC with half a second: expected back as 00:15:00.500Z on the same day.
  mine["occurred_at"] = "2026-12-30T09:15:00.5+09:00";
  mine["timezone"] = "Not/AZone";
  json theirs = listedNote(2);
  theirs["author"] = {{"user_id", openNoteID(99)}, {"display_name", "田中"}};
  theirs["timezone"] = "Europe/Berlin";
  // Not a date, which costs the row its time but not the page its notes.
  theirs["occurred_at"] = "yesterday";
  json managed = listedNote(3);
  managed["can_manage"] = true;
  json inSubfolder = listedNote(4);
  inSubfolder["can_manage"] = true;
  // Managed by the user but filed only under the subfolder, so the open folder has nothing to
  // remove.
  inSubfolder["folder_ids"] = json::array({kSubfolder});

  FolderOpenNotes notes = make(FolderMembershipMode::descendants);
  readFirst(notes, notesPage({mine, theirs, managed, inSubfolder}));
  ASSERT_EQ(notes.rows().size(), 4u) << pane.message;
  const std::vector<json>& rows = notes.rows();
  EXPECT_EQ(rows[0]["details"]["author"], "自分");
  EXPECT_EQ(rows[0]["details"]["timezone"], "Asia/Tokyo");
  EXPECT_EQ(rows[0]["details"]["occurredAt"], "2026-12-30T00:15:00.500Z");
  EXPECT_EQ(rows[1]["details"]["author"], "田中");
  EXPECT_EQ(rows[1]["details"]["timezone"], "Europe/Berlin");
  EXPECT_EQ(rows[1]["details"]["occurredAt"], nullptr);
  EXPECT_EQ(rows[0]["canRemove"], false);
  EXPECT_EQ(rows[2]["canRemove"], true);   // the user manages the note
  EXPECT_EQ(rows[3]["canRemove"], false);  // only in a subfolder

  // The right to remove is worked out when a row is built, so the page is read again for the
  // folder's new answer to show.
  pane.row["canRemove"] = true;
  readFirst(notes, notesPage({mine, inSubfolder}));
  EXPECT_EQ(notes.rows()[0]["canRemove"], true);   // the folder lets its notes go
  EXPECT_EQ(notes.rows()[1]["canRemove"], false);  // but not a subfolder's
}

TEST_F(FolderOpenNotesTest, PagesKeepTheWayBackAndTheFirstPage) {
  FolderOpenNotes notes = make(FolderMembershipMode::descendants);
  readFirst(notes, notesPage({listedNote(1)}, "c1"));
  EXPECT_EQ(notes.paging(), (json{{"hasPrevious", false}, {"canReturnToFirst", false}}));
  EXPECT_EQ(notes.chatHasNotes(), true);

  replies.push_back(notesPage({listedNote(2)}, "c2"));
  notes.page("NEXT");
  executor.advance(10ms);
  // The cursor is added to the query last, which is why back() finds it.
  EXPECT_EQ(requests.back().query.back(), (std::pair<std::string, std::string>{"cursor", "c1"}));
  EXPECT_EQ(notes.paging(), (json{{"hasPrevious", true}, {"canReturnToFirst", true}}));

  replies.push_back(notesPage({listedNote(1)}, "c1"));
  notes.page("FIRST");
  executor.advance(10ms);
  // With the membership as the last parameter no cursor was sent, so this was a read of the first
  // page.
  EXPECT_EQ(requests.back().query.back().first, "folder_membership");
  EXPECT_EQ(notes.paging(), (json{{"hasPrevious", false}, {"canReturnToFirst", false}}));
  EXPECT_EQ(notes.rows()[0]["id"], openNoteID(1));

  // On the first page there is neither a way back nor a page to return to, so both calls do
  // nothing and the count stays at three.
  notes.page("PREVIOUS");
  notes.page("FIRST");
  EXPECT_EQ(requests.size(), 3u);
}

TEST_F(FolderOpenNotesTest, WithoutSubfoldersEachReadAddsToWhatIsShownUpToAThousand) {
  FolderOpenNotes notes = make(FolderMembershipMode::direct);
  readFirst(notes, notesPage({listedNote(1), listedNote(2)}, "c1"));
  // Note 2 comes a second time. Between pages that is no failure: the four rows received make
  // three shown.
  replies.push_back(notesPage({listedNote(2), listedNote(3)}, "c2"));
  // No page is named: without paging the list goes on from the cursor it kept, c1.
  notes.load(true, std::nullopt, std::nullopt);
  executor.advance(10ms);
  ASSERT_EQ(notes.rows().size(), 3u);
  EXPECT_EQ(requests.back().query.back(), (std::pair<std::string, std::string>{"cursor", "c1"}));

  // Starts past the three notes already shown, so no id repeats and each page adds exactly 50
  // rows.
  int n = 10;
  // Grows from 3 rows to 953 in 19 pages and stops there, as another 50 would make 1003.
  while (notes.rows().size() + 50 <= 1000) {
    std::vector<json> page;
    for (int i = 0; i < 50; ++i) page.push_back(listedNote(n++));
    replies.push_back(notesPage(page, "more"));
    notes.load(true, std::nullopt, std::nullopt);
    executor.advance(10ms);
  }
  // Makes sure that no page so far failed, so the message expected below belongs to the one that
  // goes over the limit.
  ASSERT_TRUE(pane.message.empty()) << pane.message;
  const std::size_t shown = notes.rows().size();
  std::vector<json> page;
  for (int i = 0; i < 50; ++i) page.push_back(listedNote(n++));
  replies.push_back(notesPage(page, "more"));
  notes.load(true, std::nullopt, std::nullopt);
  executor.advance(10ms);
  EXPECT_FALSE(pane.message.empty());
  // The page that would pass the limit is refused whole: it is not cut down to the 47 rows that
  // would still fit.
  EXPECT_EQ(notes.rows().size(), shown);
}

TEST_F(FolderOpenNotesTest, AReplyForAnotherFolderOrAnOlderReadIsDropped) {
  FolderOpenNotes notes = make(FolderMembershipMode::descendants);
  replies = {notesPage({listedNote(1)})};
  notes.load(false, std::nullopt, std::nullopt);
  // The folder changes after the read was started for the first one, so the reply no longer
  // matches what is open.
  pane.folder = kSubfolder;
  executor.advance(10ms);
  EXPECT_TRUE(notes.rows().empty());

  replies = {notesPage({listedNote(2)})};
  notes.load(false, std::nullopt, std::nullopt);
  // This read was begun for the subfolder, which is still open, so the stop alone makes its reply
  // stale.
  notes.stop();
  executor.advance(10ms);
  EXPECT_TRUE(notes.rows().empty());
  EXPECT_FALSE(notes.loading());
}

}  // namespace
}  // namespace norvale
