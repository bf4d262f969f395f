/*
 * Drives the search coordinator with a hand-run executor and a scripted service, so each reply and
 * each step of the clock happens when the test says so. A test queues replies or errors, calls the
 * coordinator, runs the executor and then compares the snapshot and the requests sent. `hold` and
 * `release` keep one reply back to show what happens when it arrives after the search has moved
 * on. Coordinators are locals of the test bodies, so they are gone before the fixture's executor
 * and service, which they refer to.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "features/account/access/ScriptedCallForTesting.h"
#include "features/home/rules/SearchCommands.h"
#include "features/home/rules/SearchCoordinator.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kSearchWorkspace[] = "c0ffee00-1234-4abc-9def-0123456789ab";

std::string hitMeeting(int n) {
  // Room for the 36 characters of a UUID and the closing null. The number fills the last group, so
  // 7 gives a UUID ending in 000000000007.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Builds a reply with `count` hits numbered from `first`: `hits(3, 2, "c2")` holds meetings 3 and
// 4 and offers c2 as the next cursor. The match from 0 to 2 covers the first two characters of the
// snippet.
json hits(int first, int count, json cursor = nullptr, const char* kind = "RAW") {
  json items = json::array();
  for (int n = first; n < first + count; ++n) {
    const std::string id = hitMeeting(n);
    items.push_back({{"meeting_id", id},
                     {"source_id", id},
                     {"title", "予算会議"},
                     {"occurred_at", nullptr},
                     {"snippet", "予算の話"},
                     {"source_kind", kind},
                     {"source_revision", 1},
                     {"match_start", 0},
                     {"match_end", 2}});
  }
  return {{"items", items}, {"next_cursor", cursor}};
}

// The one error that `perform` answers with a retry; it needs both the status and the code.
std::exception_ptr busy() {
  return std::make_exception_ptr(HTTPFailure(429, std::string("SEARCH_BUSY")));
}

class SearchTest : public ::testing::Test {
 protected:
  std::unique_ptr<SearchCoordinator> make(std::string workspace = kSearchWorkspace) {
    auto coordinator = std::make_unique<SearchCoordinator>(
        executor, std::move(workspace), [this] { return canAct; },
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, SearchScopePicker::QueryItems query) {
          // The scripted service takes no query items, so their absence is checked here before
          // they are dropped.
          EXPECT_TRUE(query.empty());
          return service.call(std::move(path), std::move(method), std::move(body), std::move(key));
        });
    // Captures the plain pointer because the coordinator holds this callback itself and its
    // address stays the same when the unique_ptr is returned.
    coordinator->onChange = [this, raw = coordinator.get()] {
      messages.push_back(raw->snapshot()["message"]);
    };
    return coordinator;
  }
  std::size_t sent() const { return service.requests.size(); }

  ManualExecutor executor;
  ScriptedCallForTesting service;
  bool canAct = true;
  std::vector<std::string> messages;
};

TEST_F(SearchTest, QueriesThatSendNothing) {
  auto search = make();
  std::string longest;
  for (int i = 0; i < 1000; ++i) longest += "語";
  // Blank text, 1001 scalars and an embedded null. The last string is given its length of 7 bytes,
  // as a constructor without it would stop at the null.
  for (const std::string& query :
       {std::string("  \n\t "), longest + "語", std::string("予\0算", 7)}) {
    search->search(query);
    executor.runUntilIdle();
    EXPECT_EQ(search->snapshot()["status"], "IDLE");
    EXPECT_EQ(search->snapshot()["message"], "検索する言葉を入力してください。");
  }
  EXPECT_EQ(sent(), 0u);
  service.reply(hits(1, 1));
  // Each of these characters takes three bytes in UTF-8, so `substr(3)` removes exactly one and
  // leaves 999 beside the space. At nearly 3000 bytes it still passes, which shows that scalars
  // are counted.
  const std::string padded = " " + longest.substr(3);  // 1000 scalars, kept untrimmed
  search->search(padded);
  executor.runUntilIdle();
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(service.requests[0].body->at("query"), padded);

  // The name is not a UUID, so the search stops before a request and the count stays at 1.
  auto notAWorkspace = make("workspace");
  notAWorkspace->search("予算");
  executor.runUntilIdle();
  EXPECT_EQ(sent(), 1u);
}

TEST_F(SearchTest, RequestBodyAndReadyPage) {
  auto search = make();
  service.reply(hits(1, 50, "c1", "TRANSCRIPT"));
  const auto range = SearchDateFilter::make("2024-05-01", "2024-05-10", "Asia/Tokyo");
  const auto folder = SearchFolderScope::folder(hitMeeting(99), "企画");
  search->search("予算", SearchFilter::mine, range, folder, SearchSourceKind::transcript);
  // `request` writes the loading state before the task has run, so it is visible without turning
  // the executor.
  EXPECT_EQ(search->snapshot()["loading"], true);
  EXPECT_EQ(search->snapshot()["message"], "検索しています…");
  EXPECT_EQ(search->snapshot()["scope"]["label"], "");  // not while loading
  executor.runUntilIdle();
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(service.requests[0].path, "/v1/search");
  EXPECT_EQ(service.requests[0].method, "POST");
  EXPECT_FALSE(service.requests[0].key);
  // The days are read in Tokyo, nine hours ahead of UTC: 1 May begins at 15:00 on 30 April, and
  // the end of 10 May falls just before 15:00 UTC that day.
  EXPECT_EQ(*service.requests[0].body,
            (json{{"workspace_id", kSearchWorkspace},
                  {"query", "予算"},
                  {"scope", {{"kind", "FOLDER"}, {"ids", {hitMeeting(99)}}}},
                  {"filters",
                   {{"from", "2024-04-30T15:00:00Z"},
                    {"to", "2024-05-10T14:59:59.999999Z"},
                    {"participant_ids", json::array()},
                    {"company_ids", json::array()},
                    {"include_archived", false},
                    {"source_kinds", {"TRANSCRIPT"}}}},
                  {"cursor", nullptr},
                  {"limit", 50},
                  {"view", "MINE"},
                  {"group_by", "MEETING"}}));
  const json& ready = search->snapshot();
  EXPECT_EQ(ready["status"], "READY");
  EXPECT_EQ(ready["message"], "このページに 50 件の一致があります。");
  EXPECT_EQ(ready["items"].size(), 50u);
  EXPECT_EQ(ready["scope"], (json{{"kind", "FOLDER"}, {"label", "企画"}}));
  EXPECT_EQ(ready["sourceKind"], "TRANSCRIPT");
  EXPECT_EQ(ready["hasNext"], true);
  // Twelve fields come from `settledState` and `run`, three from `notify`. A key forgotten in any
  // of them shows up here.
  EXPECT_EQ(ready.size(), 15u);
  // The hit's id is taken from the snapshot, as `result` looks up this id and not the meeting's.
  const std::string id = ready["items"][0]["id"];
  ASSERT_TRUE(search->result(id));
  EXPECT_EQ(search->result(id)->meetingID, hitMeeting(1));

  // A hit of another kind than asked is a bad reply.
  service.reply(hits(1, 1, nullptr, "TITLE"));
  // Names no source kind, so the stored TRANSCRIPT still applies and the TITLE hit breaks it.
  search->search("予算");
  executor.runUntilIdle();
  EXPECT_EQ(search->snapshot()["status"], "ERROR");
  EXPECT_EQ(search->snapshot()["message"],
            "検索できませんでした。入力を残しています。もう一度お試しください。");
  EXPECT_EQ(search->snapshot()["query"], "予算");
  // The id from the earlier page finds nothing, since the new request dropped those hits.
  EXPECT_FALSE(search->result(id));

  // An unknown view is refused where the command's text is read, so it never
  // reaches the search: no request, and the conditions stay for the next one.
  const std::optional<SearchFilterPayload> shared =
      SearchFilterPayload::read({{"filter", "SHARED"}});
  EXPECT_FALSE(shared);
  if (shared)
    search->search("x", shared->filter, std::nullopt, SearchFolderScope::workspace(),
                   SearchSourceKind::all);
  EXPECT_EQ(search->snapshot()["status"], "ERROR");
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(search->sourceKind(), SearchSourceKind::transcript);
  EXPECT_EQ(wireName(search->filter()), "MINE");
}

// A hit's date is captioned as list rows are: in its meeting's own zone when
// the application knows it, whatever zone the search reads its dates in, and
// in Tokyo's when it does not; never cut from its UTC text.
TEST_F(SearchTest, HitDatesAreCaptionedInTheMeetingsOwnZone) {
  struct Case {
    std::optional<std::string> meetingZone;
    const char* caption;
  };
  // For 22:30 UTC on 9 May, London in summer time is one hour ahead, New York four behind and
  // Tokyo nine ahead, which gives 07:30 on the 10th. A zone name that does not exist falls back to
  // Tokyo like a missing one.
  const Case cases[] = {{"Europe/London", "5月9日 23:30"},
                        {"America/New_York", "5月9日 18:30"},
                        {std::nullopt, "5月10日 07:30"},
                        {"Mars/Base", "5月10日 07:30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meetingZone.value_or("unknown"));
    auto search = make();
    std::vector<std::string> asked;
    search->meetingTimeZone = [&](std::string_view meeting) {
      asked.emplace_back(meeting);
      return c.meetingZone;
    };
    json page = hits(1, 2);
    page["items"][0]["occurred_at"] = "2024-05-09T22:30:00Z";
    service.reply(page);
    // Auckland is twelve hours ahead in May, so a caption made in the search's own zone would read
    // 10:30 and match none of the cases.
    search->search("予算", SearchFilter::all, SearchDateFilter::unbounded("Pacific/Auckland"),
                   SearchFolderScope::workspace(), SearchSourceKind::all);
    executor.runUntilIdle();
    const json& items = search->snapshot()["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["occurredAt"], "2024-05-09T22:30:00Z");
    EXPECT_EQ(items[0]["occurredCaption"], c.caption);
    // The second hit has no time, so it gets no caption either.
    EXPECT_EQ(items[1]["occurredCaption"], nullptr);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], page["items"][0]["meeting_id"].get<std::string>());
  }
}

TEST_F(SearchTest, PagingUsesStoredCursorsAndIgnoresLateReplies) {
  auto search = make();
  // The replies are used in order: pages 1, 2 and 3, then page 2 again when the search goes back.
  service.reply(hits(1, 2, "c1"));
  service.reply(hits(3, 2, "c2"));
  service.reply(hits(5, 1));
  service.reply(hits(3, 2, "c2"));
  search->search("予算");
  executor.runUntilIdle();
  const std::string firstID = search->snapshot()["items"][0]["id"];
  // Does nothing, because page 1 has no page before it.
  search->page("PREVIOUS");
  search->page("NEXT");
  search->page("NEXT");  // while loading: nothing
  executor.runUntilIdle();
  search->page("NEXT");
  executor.runUntilIdle();
  search->page("NEXT");  // no next cursor
  EXPECT_EQ(sent(), 3u);
  search->page("PREVIOUS");
  executor.runUntilIdle();
  ASSERT_EQ(sent(), 4u);
  // Going back from page 3 sends the cursor that first fetched page 2, not the one page 3 was
  // fetched with.
  EXPECT_EQ(service.requests[3].body->at("cursor"), "c1");
  EXPECT_EQ(search->snapshot()["page"], 2);
  EXPECT_EQ(search->snapshot()["hasPrevious"], true);
  EXPECT_FALSE(search->result(firstID));

  // The request for page 3 is sent but its reply is kept back, so that the next search overtakes
  // it.
  service.hold();
  search->page("NEXT");
  executor.runUntilIdle();
  service.reply(hits(9, 1));
  search->search("採用");
  executor.runUntilIdle();
  // The late reply has three hits and the new search one, so the item count below tells which of
  // them was applied.
  service.release(hits(1, 3));
  executor.runUntilIdle();
  EXPECT_EQ(search->snapshot()["query"], "採用");
  EXPECT_EQ(search->snapshot()["items"].size(), 1u);
  EXPECT_EQ(search->snapshot()["page"], 1);
}

TEST_F(SearchTest, FailuresAndTheBusyRetry) {
  struct Case {
    std::vector<std::exception_ptr> errors;
    const char* message;
    std::size_t requests;
  };
  // A 429 without the busy code is sent once, while two busy replies take two requests and then
  // end in the same message.
  const Case cases[] = {
      {{std::make_exception_ptr(HTTPFailure(409, std::string("SEARCH_SNAPSHOT_CHANGED")))},
       "ノートや閲覧権限が更新されました。最初から検索し直してください。",
       1},
      {{std::make_exception_ptr(HTTPFailure(403))},
       "閲覧権限を確認できません。検索し直してください。",
       1},
      {{std::make_exception_ptr(HTTPFailure(413))},
       "検索対象が一度に扱える量を超えています。期間を絞って検索し直してください。",
       1},
      {{std::make_exception_ptr(HTTPFailure(429))},
       "検索が混み合っています。少し待って検索し直してください。",
       1},
      {{busy(), busy()}, "検索が混み合っています。少し待って検索し直してください。", 2},
      {{std::make_exception_ptr(HTTPFailure(500))},
       "検索できませんでした。入力を残しています。もう一度お試しください。",
       1},
  };
  for (const Case& c : cases) {
    auto search = make();
    service.requests.clear();
    for (const auto& error : c.errors) service.fail(error);
    search->search("予算");
    // `runUntilIdle` would leave the case of two busy replies in its wait, so this runs until
    // loading has ended.
    executor.runUntil([&] { return search->snapshot()["loading"] == false; });
    EXPECT_EQ(search->snapshot()["status"], "ERROR");
    EXPECT_EQ(search->snapshot()["message"], c.message);
    EXPECT_EQ(search->snapshot()["page"], 1);
    EXPECT_EQ(sent(), c.requests) << c.message;
    // After an error the search is not settled, so paging sends nothing.
    search->page("NEXT");
    EXPECT_EQ(sent(), c.requests);
  }

  // One busy reply: a wait of a quarter second, then the same request again.
  auto search = make();
  service.requests.clear();
  service.fail(busy());
  service.reply(hits(1, 1));
  messages.clear();
  search->search("予算");
  executor.runUntilIdle();
  // The clock has not moved yet, so the first request has been refused and the second is still
  // waiting.
  EXPECT_EQ(search->snapshot()["message"], "検索を待っています…");
  EXPECT_EQ(sent(), 1u);
  // One millisecond short of the delay sends nothing; the next one completes the 250.
  executor.advance(std::chrono::milliseconds(249));
  EXPECT_EQ(sent(), 1u);
  executor.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(sent(), 2u);
  EXPECT_EQ(*service.requests[0].body, *service.requests[1].body);
  EXPECT_EQ(search->snapshot()["status"], "READY");
}

TEST_F(SearchTest, RejectDatesClearAndClose) {
  auto search = make();
  service.reply(hits(1, 1));
  search->search("予算");
  executor.runUntilIdle();
  // Changes only the message; the page stays READY and the earlier conditions remain in force.
  search->rejectDates();
  EXPECT_EQ(search->snapshot()["message"],
            "期間を適用できません。実在する日付を開始日から終了日の順に指定してください。前の条件"
            "で表示しています。");
  EXPECT_EQ(search->snapshot()["status"], "READY");
  search->clear();
  EXPECT_EQ(search->snapshot()["status"], "IDLE");
  EXPECT_EQ(search->snapshot()["items"].size(), 0u);

  // Closes the search while a reply is outstanding, to show that the reply changes nothing when it
  // comes.
  service.hold();
  search->search("予算");
  executor.runUntilIdle();
  search->close();
  // Counted after the closing, so a notification from the late reply or from the search below
  // would raise the number.
  const std::size_t changes = messages.size();
  service.release(hits(1, 1));
  executor.runUntilIdle();
  // A closed coordinator still stores the source kind, as conditions are set before the check, but
  // sends no request.
  search->search("採用", std::nullopt, std::nullopt, std::nullopt, SearchSourceKind::title);
  executor.runUntilIdle();
  EXPECT_EQ(search->sourceKind(), SearchSourceKind::title);
  EXPECT_EQ(search->snapshot()["status"], "IDLE");
  EXPECT_EQ(messages.size(), changes);
  // One request from the first search and one from the search that was closed.
  EXPECT_EQ(sent(), 2u);
}

// The shell keeps the search slot while the revision stands still, so every
// change of the snapshot must move it, the ones that reach no listener
// (a closed search's clearing) included.
TEST_F(SearchTest, EveryChangeOfTheSnapshotMovesTheRevision) {
  auto search = make();
  json last = search->snapshot();
  std::uint64_t revision = search->revision();
  const auto step = [&](const char* name, const std::function<void()>& act) {
    SCOPED_TRACE(name);
    act();
    executor.runUntilIdle();
    // Makes sure the step really changed the snapshot; otherwise the comparison of revisions below
    // would prove nothing.
    ASSERT_NE(search->snapshot(), last);
    EXPECT_NE(search->revision(), revision);
    last = search->snapshot();
    revision = search->revision();
  };
  service.reply(hits(1, 2, "c1"));
  service.reply(hits(3, 1));
  service.fail(busy());
  service.reply(hits(5, 1));
  step("search", [&] { search->search("予算"); });
  step("next page", [&] { search->page("NEXT"); });
  step("previous page, answered busy then again", [&] {
    search->page("PREVIOUS");
    // Moves the clock by the length of the busy wait inside the step, so that the retry belongs to
    // the same step.
    executor.advance(std::chrono::milliseconds(250));
  });
  step("dates refused", [&] { search->rejectDates(); });
  step("cleared", [&] { search->clear(); });
  step("another search, failing", [&] {
    service.fail(std::make_exception_ptr(HTTPFailure(500)));
    search->search("採用");
  });
  // Clears the ERROR left by the step before, so the snapshot does differ from `last`.
  step("closed", [&] { search->close(); });
}

}  // namespace
}  // namespace norvale
