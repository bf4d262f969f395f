#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/composition/AppChatEnvironment.h"
#include "app/composition/HomeOwnerForTesting.h"
#include "features/chat/glue/ChatOwner.h"
#include "features/home/flows/HomeStateForTesting.h"
#include "features/home/glue/HomeNoteSelection.h"
#include "features/home/glue/HomeOwner.h"
#include "features/home/glue/MeetingListFlow.h"
#include "features/shell/host/ShellStatePatch.h"
#include "platform/net/TransportError.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kOther[] = "9b2c6f1e-3d4a-4c5b-8e7f-0a1b2c3d4e5f";

std::string meetingID(int index) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", index);
  return id;
}

FakeHTTPTransport::Reply reply(int status, const json& body) {
  FakeHTTPTransport::Reply answer;
  answer.status = status;
  answer.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  answer.body = body.dump();
  return answer;
}

// What a failure of one list request is made of.
struct Failure {
  int status = 0;  // 0: a dropped connection
  json body = json::object();
};

// A small meeting service over the harness's fake transport: the list in
// pages of 50 (cursor "c" + offset), each meeting's record, and its
// lifecycle writes. Scripted failures answer the next list requests.
class MeetingService {
 public:
  struct Meeting {
    json record;
    bool mine = true;
  };

  explicit MeetingService(AppHarness& harness) : harness_(harness) {
    harness.http.setHandler([this](const HTTPRequest& request) { return answer(request); });
  }

  void add(int count, const std::string& title = "会議") {
    const int first = static_cast<int>(meetings.size());
    for (int i = 0; i < count; ++i) {
      const int index = static_cast<int>(meetings.size()) + 1;
      const json access = {{"edit_note", true},     {"summary_read", true},
                           {"raw_read", true},      {"transcript_read", true},
                           {"audio_play", true},    {"edit_transcript", true},
                           {"evidence_read", true}, {"audio_export", true}};
      json record = {{"id", meetingID(index)},
                     {"workspace_id", AppHarness::kWorkspace},
                     {"version", 1},
                     {"meeting_generation", 1},
                     {"title", title + std::to_string(index - first)},
                     {"audio_policy", "RETAIN"},
                     {"audio_policy_locked_at", nullptr},
                     {"lifecycle", "ACTIVE"},
                     {"capture_state", "IDLE"},
                     {"occurred_at", nullptr},
                     {"timezone", "Asia/Tokyo"},
                     {"participant_labels", json::array()},
                     {"author", {{"user_id", AppHarness::kUser}, {"display_name", nullptr}}},
                     {"folder_ids", json::array()},
                     {"effective_access", access},
                     {"can_manage", true},
                     {"trashed_at", nullptr},
                     {"restore_until", nullptr},
                     {"self_attended", false},
                     {"created_at", "2026-03-01T09:00:00Z"}};
      meetings.push_back({std::move(record), true});
    }
  }

  // The list requests' query strings, in order.
  std::vector<std::string> listQueries() const {
    std::vector<std::string> queries;
    for (const HTTPRequest& request : harness_.http.requests()) {
      const auto at = request.url.find("/v1/meetings?");
      if (at != std::string::npos) queries.push_back(request.url.substr(at + 13));
    }
    return queries;
  }
  // "METHOD /path" of every request but the list's.
  std::vector<std::string> otherRequests() const {
    std::vector<std::string> paths;
    for (const HTTPRequest& request : harness_.http.requests()) {
      const std::string path = request.url.substr(request.url.find("/v1/"));
      if (path.rfind("/v1/meetings?", 0) != 0) paths.push_back(request.method + " " + path);
    }
    return paths;
  }

  std::vector<Meeting> meetings;
  std::vector<Failure> failures;
  // Overrides the reply of the next list request when set (then cleared).
  std::function<json(json)> rewritePage;
  // Pages of this size instead of 50 (the service may send up to 100).
  std::size_t pageSize = 50;
  bool losePostReplies = false;
  std::vector<json> searches;
  // The folders the palette finds, by id, in order.
  std::vector<std::pair<std::string, std::string>> folders;
  std::vector<json> paletteQueries;
  std::vector<int> paletteFailures;

 private:
  static std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> query;
    const auto mark = url.find('?');
    if (mark == std::string::npos) return query;
    std::string rest = url.substr(mark + 1);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string item = rest.substr(0, amp);
      const auto eq = item.find('=');
      query[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
      rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    }
    return query;
  }

  Meeting* find(const std::string& id) {
    for (Meeting& meeting : meetings)
      if (meeting.record["id"] == id) return &meeting;
    return nullptr;
  }

  FakeHTTPTransport::Reply answer(const HTTPRequest& request) {
    const std::string path = request.url.substr(request.url.find("/v1/"));
    if (path.rfind("/v1/meetings?", 0) == 0) return list(queryOf(request.url));
    if (path == "/v1/search" && request.method == "POST") return search(json::parse(request.body));
    if (path == "/v1/palette/query" && request.method == "POST")
      return palette(json::parse(request.body));
    const std::string prefix = "/v1/meetings/";
    if (path.rfind(prefix, 0) == 0) {
      const std::string rest = path.substr(prefix.size());
      const std::string id = rest.substr(0, 36);
      Meeting* meeting = find(id);
      if (meeting == nullptr) return reply(404, {{"code", "NOT_FOUND"}});
      if (request.method == "GET") return reply(200, meeting->record);
      if (request.method == "POST" && rest.substr(36) == "/lifecycle") {
        const json body = json::parse(request.body);
        const bool trash = body["action"] == "TRASH";
        meeting->record["lifecycle"] = trash ? "TRASHED" : "ACTIVE";
        meeting->record["version"] = meeting->record["version"].get<int>() + 1;
        meeting->record["trashed_at"] = trash ? json("2026-03-02T09:00:00Z") : json(nullptr);
        if (losePostReplies) throw TransportError(TransportErrorKind::networkConnectionLost);
        return reply(200, {{"meeting_id", id},
                           {"version", meeting->record["version"]},
                           {"state", trash ? "TRASHED" : "READY"},
                           {"job_id", nullptr},
                           {"device_stop_state", "NOT_NEEDED"}});
      }
    }
    return reply(404, {{"code", "NOT_FOUND"}});
  }

  // Folders whose name holds the query, 50 a page (cursor "f" + offset);
  // a scripted status answers the next query instead. The body is kept.
  FakeHTTPTransport::Reply palette(const json& body) {
    paletteQueries.push_back(body);
    if (!paletteFailures.empty()) {
      const int status = paletteFailures.front();
      paletteFailures.erase(paletteFailures.begin());
      return reply(status, {{"code", status == 413 ? "PALETTE_SCOPE_TOO_LARGE" : "RATE_LIMITED"}});
    }
    const std::string query = body["query"];
    std::vector<json> found;
    for (const auto& [id, name] : folders)
      if (name.find(query) != std::string::npos)
        found.push_back(
            {{"kind", "FOLDER"}, {"id", id}, {"label", name}, {"secondary_text", "フォルダ"}});
    const std::size_t offset =
        body["cursor"].is_string() ? std::stoul(body["cursor"].get<std::string>().substr(1)) : 0;
    json items = json::array();
    for (std::size_t i = offset; i < found.size() && i < offset + 50; ++i)
      items.push_back(found[i]);
    const std::size_t next = offset + items.size();
    return reply(200, {{"items", std::move(items)},
                       {"next_cursor",
                        next < found.size() ? json("f" + std::to_string(next)) : json(nullptr)}});
  }

  // Title hits only, one a meeting, for the query and the folder scope; the
  // body is kept.
  FakeHTTPTransport::Reply search(const json& body) {
    searches.push_back(body);
    const std::string query = body["query"];
    json items = json::array();
    for (const Meeting& meeting : meetings) {
      const json& record = meeting.record;
      const std::string title = record["title"];
      const auto at = title.find(query);
      if (record["lifecycle"] != "ACTIVE" || at == std::string::npos) continue;
      if (body["scope"]["kind"] == "FOLDER" &&
          std::find(record["folder_ids"].begin(), record["folder_ids"].end(),
                    body["scope"]["ids"][0]) == record["folder_ids"].end())
        continue;
      const auto scalars = [](const std::string& bytes) {
        std::int64_t count = 0;
        for (unsigned char c : bytes) count += (c & 0xC0) != 0x80;
        return count;
      };
      const std::int64_t start = scalars(title.substr(0, at));
      items.push_back({{"meeting_id", record["id"]},
                       {"source_id", record["id"]},
                       {"title", title},
                       {"occurred_at", record["occurred_at"]},
                       {"snippet", title},
                       {"source_kind", "TITLE"},
                       {"source_revision", record["version"]},
                       {"match_start", start},
                       {"match_end", start + scalars(query)}});
    }
    return reply(200, {{"items", std::move(items)}, {"next_cursor", nullptr}});
  }

  FakeHTTPTransport::Reply list(const std::map<std::string, std::string>& query) {
    if (!failures.empty()) {
      const Failure failure = failures.front();
      failures.erase(failures.begin());
      if (failure.status == 0) throw TransportError(TransportErrorKind::networkConnectionLost);
      return reply(failure.status, failure.body);
    }
    const std::string view = query.at("view");
    std::vector<json> matching;
    for (const Meeting& meeting : meetings) {
      const bool trashed = meeting.record["lifecycle"] == "TRASHED";
      if (view == "TRASH"
              ? !trashed
              : trashed || (view == "MINE" && !meeting.mine) || (view == "SHARED" && meeting.mine))
        continue;
      matching.push_back(meeting.record);
    }
    std::size_t offset = 0;
    if (query.contains("cursor")) offset = std::stoul(query.at("cursor").substr(1));
    json items = json::array();
    for (std::size_t i = offset; i < matching.size() && i < offset + pageSize; ++i)
      items.push_back(matching[i]);
    const std::size_t next = offset + items.size();
    json page = {
        {"items", std::move(items)},
        {"next_cursor", next < matching.size() ? json("c" + std::to_string(next)) : json(nullptr)}};
    if (rewritePage) {
      auto rewrite = std::move(rewritePage);
      rewritePage = nullptr;
      page = rewrite(std::move(page));
    }
    return reply(200, page);
  }

  AppHarness& harness_;
};

// A launched fixture application whose home is the real owner; the other
// owners are scripted.
class HomeOwnerTest : public ::testing::Test {
 protected:
  HomeOwnerTest() {
    harness_.useFixtureEnvironment();
    harness_.makeOwners = [this](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness_.flows);
      HomeAndChatOwners made = makeHomeAndChatOwners(delegate, owners);
      owner_ = made.home;
      chat_ = made.chat;
      owners.home = owner_;
      return owners;
    };
  }

  // Launches with `count` meetings; the first page is read at start.
  void launch(int count) {
    service_.add(count);
    harness_.launch();
    harness_.loadPage();
    harness_.executor.runUntilIdle();
    harness_.acceptPushes();
  }

  AppDelegate& app() { return *harness_.delegate; }
  HomeState& home() { return homeStateForTesting(*app().owners().home); }
  json state() {
    app().publishShell(false);
    harness_.acceptPushes();
    return harness_.projected();
  }
  void post(const std::string& action, json payload = json::object()) {
    harness_.acceptPushes();
    harness_.post(action, std::move(payload));
    harness_.acceptPushes();
    while (answerShellModality(true)) harness_.acceptPushes();
  }
  // Answers the shell page's oldest open modality question; false when
  // there is none.
  bool answerShellModality(bool value) {
    FakeWebView* view = harness_.kit.shellView();
    if (view == nullptr) return false;
    const auto& calls = view->pendingPageCalls();
    for (std::size_t index = 0; index < calls.size(); ++index) {
      if (calls[index].call.body.find("norvaleDocumentModality") == std::string::npos) continue;
      view->answerPageCallForTesting(index, value);
      harness_.executor.runUntilIdle();
      return true;
    }
    return false;
  }
  std::string fixed(const std::string& view) const {
    return std::string("workspace_id=") + AppHarness::kWorkspace + "&view=" + view +
           "&scope_kind=WORKSPACE&limit=50";
  }
  // The selection tokens of the rows with these ids.
  std::vector<std::string> tokensOf(const json& selection, const std::vector<std::string>& ids) {
    std::vector<std::string> tokens;
    for (const std::string& id : ids)
      for (const json& row : selection["visibleRows"])
        if (row["rowId"] == id) tokens.push_back(row["token"]);
    return tokens;
  }
  void select(const std::vector<std::string>& ids) {
    for (const std::string& token : tokensOf(state()["noteSelection"], ids)) {
      const json selection = state()["noteSelection"];
      post("NOTE_SELECTION_SET", {{"epoch", selection["epoch"]},
                                  {"revision", selection["revision"]},
                                  {"token", token},
                                  {"selected", true}});
    }
  }

  AppHarness harness_;
  MeetingService service_{harness_};
  std::shared_ptr<HomeOwner> owner_;
  // The chat owner the home owner was composed with.
  std::shared_ptr<ChatOwner> chat_;
};

TEST_F(HomeOwnerTest, PagesThroughTheListAndRefreshesTheHomeViewToItsDepth) {
  launch(120);
  json shown = state();
  EXPECT_EQ(shown["view"], "ALL");
  EXPECT_EQ(shown["meetings"].size(), 50u);
  EXPECT_EQ(shown["hasMore"], true);
  EXPECT_EQ(shown["listStatus"], "読み込み済み 50件");
  post("MORE");
  post("MORE");
  shown = state();
  EXPECT_EQ(shown["meetings"].size(), 120u);
  EXPECT_EQ(shown["hasMore"], false);
  EXPECT_EQ(shown["listStatus"], "読み込み済み 120件");
  post("MORE");  // nothing left to read

  // Another view reads its own first page; the home view comes back at
  // once from the home cache and is re-read to the depth it showed.
  post("VIEW", {{"view", "MINE"}});
  EXPECT_EQ(state()["meetings"].size(), 50u);
  harness_.acceptPushes();
  harness_.post("VIEW", {{"view", "ALL"}});
  shown = state();
  EXPECT_EQ(shown["view"], "ALL");
  EXPECT_EQ(shown["meetings"].size(), 120u);
  EXPECT_EQ(shown["loading"], false);
  const std::vector<std::string> expected = {
      fixed("ALL"), fixed("ALL") + "&cursor=c50", fixed("ALL") + "&cursor=c100", fixed("MINE"),
      fixed("ALL"), "cursor=c50&" + fixed("ALL"), "cursor=c100&" + fixed("ALL"),
  };
  EXPECT_EQ(service_.listQueries(), expected);

  // Other views re-read their first page only.
  post("VIEW", {{"view", "MINE"}});
  post("MORE");
  post("REFRESH");
  EXPECT_EQ(state()["meetings"].size(), 50u);
  EXPECT_EQ(service_.listQueries().back(), fixed("MINE"));
}

TEST_F(HomeOwnerTest, ListFailuresKeepOrDropWhatIsShown) {
  struct Case {
    const char* name;
    bool more;  // the failure answers MORE, else REFRESH
    Failure failure;
    std::size_t shown;
    bool canRetry;
    bool hasMore;
    const char* status;
  };
  const char* failed = "一覧を取得できませんでした。接続を確認して更新してください。";
  const char* stale =
      "接続を確認できないため、前回の一覧を表示しています。更新して現在の状態を確認してください。";
  const std::vector<Case> cases = {
      {"a dropped connection keeps the list as stale", false, {0}, 60, true, false, stale},
      {"an expired cursor keeps the items without a cursor",
       true,
       {400},
       60,
       true,
       false,
       "一覧の期限切れです。更新してください。"},
      {"a server error keeps the list as stale", false, {500}, 60, true, false, stale},
      {"a refusal below 500 offers no retry", false, {422}, 0, false, false, failed},
      {"a busy service offers a retry", true, {429}, 0, true, false, failed},
  };
  for (const Case& c : cases) {
    AppHarness harness;
    harness.useFixtureEnvironment();
    harness.makeOwners = [&harness](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness.flows);
      owners.home = homeOwnerWithChatForTesting(delegate, owners);
      return owners;
    };
    MeetingService service(harness);
    service.add(120);
    service.pageSize = 60;
    harness.launch();
    harness.loadPage();
    harness.executor.runUntilIdle();
    ASSERT_EQ(homeStateForTesting(*harness.delegate->owners().home).pages.items.size(), 60u)
        << c.name;
    service.failures.push_back(c.failure);
    harness.acceptPushes();
    harness.post(c.more ? "MORE" : "REFRESH");
    harness.delegate->publishShell(false);
    harness.acceptPushes();
    const json shown = harness.projected();
    EXPECT_EQ(shown["meetings"].size(), c.shown) << c.name;
    EXPECT_EQ(shown["listLoadFailed"], true) << c.name;
    EXPECT_EQ(shown["listCanRetryLoad"], c.canRetry) << c.name;
    EXPECT_EQ(shown["hasMore"], c.hasMore) << c.name;
    EXPECT_EQ(shown["listStatus"], c.status) << c.name;
    // MORE reads nothing more after a failure.
    const std::size_t before = harness.http.requests().size();
    harness.post("MORE");
    EXPECT_EQ(harness.http.requests().size(), before) << c.name;
    // REFRESH reads again and recovers.
    harness.post("REFRESH");
    harness.delegate->publishShell(false);
    harness.acceptPushes();
    EXPECT_EQ(harness.projected()["listLoadFailed"], false) << c.name;
    EXPECT_EQ(harness.projected()["meetings"].size(), 60u) << c.name;
  }
}

TEST_F(HomeOwnerTest, RefreshPagesThatDoNotAdvanceFailAndBadPagesAreNotKept) {
  struct Case {
    const char* name;
    std::function<json(json)> rewrite;
  };
  const std::vector<Case> cases = {
      {"a repeated cursor",
       [](json page) {
         page["next_cursor"] = "c50";
         return page;
       }},
      {"a page that adds no item",
       [](json page) {
         page["items"] = json::array({page["items"][0]});
         page["items"][0]["id"] = meetingID(1);
         return page;
       }},
      {"an upper-case id",
       [](json page) {
         page["items"][0]["id"] = "00000000-0000-4000-8000-00000000000A";
         return page;
       }},
      {"an item without an id",
       [](json page) {
         page["items"][1].erase("id");
         return page;
       }},
  };
  for (const Case& c : cases) {
    AppHarness harness;
    harness.useFixtureEnvironment();
    harness.makeOwners = [&harness](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness.flows);
      owners.home = homeOwnerWithChatForTesting(delegate, owners);
      return owners;
    };
    MeetingService service(harness);
    service.add(160);
    harness.launch();
    harness.loadPage();
    harness.executor.runUntilIdle();
    harness.post("MORE");
    harness.post("MORE");
    ASSERT_EQ(homeStateForTesting(*harness.delegate->owners().home).pages.items.size(), 150u)
        << c.name;
    // The refresh re-reads three pages; the second one is off.
    service.rewritePage = [&service, c](json page) {
      service.rewritePage = c.rewrite;
      return page;
    };
    harness.post("REFRESH");
    const HomeState& home = homeStateForTesting(*harness.delegate->owners().home);
    EXPECT_TRUE(home.listLoadFailed()) << c.name;
    EXPECT_TRUE(home.listCanRetryLoad()) << c.name;
    EXPECT_EQ(home.listStatus(),
              "接続を確認できないため、前回の一覧を表示しています。更新して現在の状態を確認して"
              "ください。")
        << c.name;
    // What was shown stays, marked stale; nothing of the bad page is in it.
    EXPECT_EQ(home.pages.items.size(), 150u) << c.name;
    EXPECT_TRUE(home.pages.stale) << c.name;
    for (const json& item : home.pages.items)
      EXPECT_NE(item["id"], "00000000-0000-4000-8000-00000000000A") << c.name;
  }
}

TEST_F(HomeOwnerTest, ADeniedListIsClearedAndTheHomeCacheDenied) {
  launch(60);
  ASSERT_TRUE(home().retainedHomePages);
  service_.failures.push_back({403, {{"code", "FORBIDDEN"}}});
  post("REFRESH");
  const json shown = state();
  EXPECT_EQ(shown["meetings"].size(), 0u);
  EXPECT_EQ(shown["listStatus"], "表示できるノートはありません");
  EXPECT_EQ(shown["listLoadFailed"], false);
  EXPECT_EQ(shown["hasMore"], false);
  // The home memory goes with a denial (the account flows drop the cache).
  EXPECT_EQ(harness_.flows->count("purgeHomeMemory denied"), 1u);
  EXPECT_EQ(harness_.flows->count("clearMeetingAccess"), 1u);
  EXPECT_NE(noteStateOf(app()).status(), "");
  // The next read starts afresh from the first page.
  post("REFRESH");
  EXPECT_EQ(state()["meetings"].size(), 50u);
  EXPECT_EQ(service_.listQueries().back(), fixed("ALL"));
}

// While the open note has a pending save or a history comparison, a list
// read decides about the note only with the note's own access rule: what it
// does not deny keeps the list as stale and is reported for the list's
// access check, with the note left open.
TEST_F(HomeOwnerTest, AListFailureWhileANoteReadIsProtectedDecidesWithTheNotesRule) {
  struct Case {
    const char* name;
    Failure failure;
    bool denied;
  };
  const Case cases[] = {
      {"403 without an edit refusal", {403, {{"code", "FORBIDDEN"}}}, false},
      {"404 of another kind", {404, {{"code", "WORKSPACE_MISSING"}}}, false},
      {"410", {410, {{"code", "GONE"}}}, false},
      {"a dropped connection", {0}, false},
      {"404 NOT_FOUND", {404, {{"code", "NOT_FOUND"}}}, true},
      {"403 EDIT_FORBIDDEN", {403, {{"code", "EDIT_FORBIDDEN"}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness harness;
    harness.useFixtureEnvironment();
    harness.makeOwners = [&harness](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness.flows);
      owners.home = homeOwnerWithChatForTesting(delegate, owners);
      return owners;
    };
    MeetingService service(harness);
    service.add(60);
    harness.launch();
    harness.loadPage();
    harness.executor.runUntilIdle();
    harness.flows->noteReadIsProtected = true;
    harness.flows->calls.clear();
    service.failures.push_back(c.failure);
    harness.post("REFRESH");
    const HomeState& home = homeStateForTesting(*harness.delegate->owners().home);
    EXPECT_EQ(harness.flows->count("clearMeetingAccess"), c.denied ? 1u : 0u);
    EXPECT_EQ(harness.flows->count("purgeHomeMemory denied"), c.denied ? 1u : 0u);
    if (c.denied) {
      EXPECT_TRUE(home.pages.items.empty());
      continue;
    }
    EXPECT_EQ(harness.flows->count("pendingBackgroundReadFailure 一覧のアクセス確認"), 1u);
    EXPECT_EQ(home.pages.items.size(), 50u);
    EXPECT_TRUE(home.pages.stale);
    EXPECT_TRUE(home.listLoadFailed());
    EXPECT_EQ(home.listStatus(),
              "接続を確認できないため、前回の一覧を表示しています。更新して現在の状態を確認して"
              "ください。");
  }
}

TEST_F(HomeOwnerTest, MoreStopsBeforeTheStateOutgrowsTheShell) {
  // Long titles in pages of 100: every page adds about 2 MB.
  service_.pageSize = 100;
  service_.add(1000, std::string(20000, 'x'));
  harness_.launch();
  harness_.loadPage();
  harness_.executor.runUntilIdle();
  for (int i = 0; i < 10 && home().pages.cursor; ++i) harness_.post("MORE");
  const std::size_t shown = home().pages.items.size();
  EXPECT_LT(shown, 1000u);
  EXPECT_FALSE(home().pages.cursor);
  const json listed = state();
  EXPECT_EQ(listed["hasMore"], false);
  EXPECT_NE(listed["listStatus"].get<std::string>().find("これ以上は一覧に表示できません"),
            std::string::npos);
  // The state the shell accepted stays under the host's limit.
  EXPECT_LT(listed.dump().size(), std::size_t{8} * 1024 * 1024);
  EXPECT_GE(listed["meetings"].dump().size(), MeetingListFlow::kStateLimit);
  const std::size_t requests = harness_.http.requests().size();
  harness_.post("MORE");
  EXPECT_EQ(harness_.http.requests().size(), requests);
  EXPECT_EQ(home().pages.items.size(), shown);
}

TEST_F(HomeOwnerTest, TwoSelectedNotesGoToTheTrashOneByOne) {
  launch(5);
  select({meetingID(2), meetingID(4)});
  json selection = state()["noteSelection"];
  ASSERT_EQ(selection["count"], 2);
  EXPECT_EQ(selection["canAsk"], true);
  const std::size_t before = service_.listQueries().size();
  post("TRASH_SELECTED_NOTES",
       {{"epoch", selection["epoch"]}, {"revision", selection["revision"]}});
  json panel = state()["noteTrashAction"];
  ASSERT_TRUE(panel.is_object());
  // The selection cannot change under the open panel.
  EXPECT_EQ(state()["noteSelection"]["count"], 2);
  EXPECT_EQ(state()["noteSelection"]["canAsk"], false);
  EXPECT_EQ(panel["phase"], "DONE");
  EXPECT_EQ(panel["message"], "2件のノートをごみ箱に移動しました。");
  const std::vector<std::string> expected = {"GET /v1/meetings/" + meetingID(2),
                                             "POST /v1/meetings/" + meetingID(2) + "/lifecycle",
                                             "GET /v1/meetings/" + meetingID(2),
                                             "GET /v1/meetings/" + meetingID(4),
                                             "POST /v1/meetings/" + meetingID(4) + "/lifecycle",
                                             "GET /v1/meetings/" + meetingID(4)};
  EXPECT_EQ(service_.otherRequests(), expected);
  // While the panel is open other commands are dropped.
  post("VIEW", {{"view", "TRASH"}});
  EXPECT_EQ(state()["view"], "ALL");
  post("NOTE_TRASH_CLOSE", {{"epoch", panel["epoch"]}, {"revision", panel["revision"]}});
  const json shown = state();
  EXPECT_EQ(shown["noteTrashAction"], nullptr);
  EXPECT_EQ(shown["noteSelection"]["count"], 0);
  EXPECT_EQ(shown["meetings"].size(), 3u);
  EXPECT_EQ(service_.listQueries().size(), before + 1);

  // The trash view lists them; one comes back.
  post("VIEW", {{"view", "TRASH"}});
  ASSERT_EQ(state()["meetings"].size(), 2u);
  EXPECT_EQ(state()["noteSelection"], nullptr);
  post("RESTORE_NOTE", {{"id", meetingID(4)}});
  panel = state()["noteTrashAction"];
  ASSERT_TRUE(panel.is_object());
  EXPECT_EQ(panel["message"], "1件のノートを復元しました。");
  post("NOTE_TRASH_CLOSE", {{"epoch", panel["epoch"]}, {"revision", panel["revision"]}});
  EXPECT_EQ(state()["meetings"].size(), 1u);
  post("VIEW", {{"view", "ALL"}});
  EXPECT_EQ(state()["meetings"].size(), 4u);
}

// The trash panel opens only once the shell page confirmed it is inert and
// nothing the opening was made for changed meanwhile; until then commands
// are dropped and the selection is held. A failed opening says so and sends
// nothing.
TEST_F(HomeOwnerTest, ATrashPanelOpensOnlyOnceThePageIsInertAndNothingChanged) {
  const std::string changedText =
      "入力や送信の状態が変わったため、ノートの操作を開始しませんでした。入力を確定してもう一度お試"
      "し"
      "ください。（確認コード: CHAT_SELECTION_ENTRY_CHANGED）";
  enum class Then { confirm, refuse, changeGeneration };
  struct Case {
    const char* name;
    Then then;
    bool opens;
  };
  const Case cases[] = {
      {"the page confirms", Then::confirm, true},
      {"the page refuses", Then::refuse, false},
      {"the request generation moved on", Then::changeGeneration, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness harness;
    harness.useFixtureEnvironment();
    harness.makeOwners = [&harness](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(harness.flows);
      owners.home = homeOwnerWithChatForTesting(delegate, owners);
      return owners;
    };
    MeetingService service(harness);
    service.add(3);
    harness.launch();
    harness.loadPage();
    harness.executor.runUntilIdle();
    harness.acceptPushes();
    AppDelegate& app = *harness.delegate;
    const auto stateNow = [&] {
      app.publishShell(false);
      harness.acceptPushes();
      return harness.projected();
    };
    const json rows = stateNow()["noteSelection"];
    harness.post("NOTE_SELECTION_SET", {{"epoch", rows["epoch"]},
                                        {"revision", rows["revision"]},
                                        {"token", rows["visibleRows"][0]["token"]},
                                        {"selected", true}});
    harness.acceptPushes();
    const json selection = stateNow()["noteSelection"];
    ASSERT_EQ(selection["count"], 1);
    harness.flows->calls.clear();
    harness.post("TRASH_SELECTED_NOTES",
                 {{"epoch", selection["epoch"]}, {"revision", selection["revision"]}});
    harness.acceptPushes();

    // Opening: no panel yet, nothing sent, the selection held, commands dropped.
    EXPECT_TRUE(homeStateForTesting(*app.owners().home).noteFolderOpening);
    EXPECT_EQ(stateNow()["noteTrashAction"], nullptr);
    EXPECT_EQ(stateNow()["noteSelection"]["canAsk"], false);
    harness.post("VIEW", {{"view", "TRASH"}});
    harness.acceptPushes();
    EXPECT_EQ(stateNow()["view"], "ALL");
    EXPECT_TRUE(service.otherRequests().empty());

    if (c.then == Then::changeGeneration) app.advanceRequestGeneration();
    FakeWebView* page = harness.kit.shellView();
    bool asked = false;
    const auto& calls = page->pendingPageCalls();
    for (std::size_t index = 0; index < calls.size() && !asked; ++index) {
      if (calls[index].call.body.find("norvaleDocumentModality") == std::string::npos) continue;
      EXPECT_EQ(calls[index].call.arguments["value"]["inhibited"], true);
      page->answerPageCallForTesting(index, c.then != Then::refuse);
      asked = true;
    }
    ASSERT_TRUE(asked) << "the page was never asked to go inert";
    harness.executor.runUntilIdle();
    harness.acceptPushes();

    EXPECT_FALSE(homeStateForTesting(*app.owners().home).noteFolderOpening);
    EXPECT_EQ(stateNow()["noteTrashAction"].is_object(), c.opens);
    EXPECT_EQ(service.otherRequests().empty(), !c.opens);
    EXPECT_EQ(noteStateOf(app).status() == changedText, !c.opens);
    // The page's inertness is handed back to the modality rule either way.
    EXPECT_GE(harness.flows->count("synchronizeDocumentModality"), 1u);
  }
}

// A read of the open panel goes out while the panel is authorised; a write
// only while the panel still waits for one: not once it finished, nor after
// it closed.
TEST_F(HomeOwnerTest, ATrashPanelWritesOnlyWhileItWaitsForAWrite) {
  launch(2);
  select({meetingID(1)});
  json selection = state()["noteSelection"];
  service_.losePostReplies = true;
  post("TRASH_SELECTED_NOTES",
       {{"epoch", selection["epoch"]}, {"revision", selection["revision"]}});
  json panel = state()["noteTrashAction"];
  ASSERT_EQ(panel["phase"], "UNKNOWN");
  NoteTrashAction& trash = owner_->trashForTesting();
  EXPECT_TRUE(trash.callSendableForTesting("GET"));
  EXPECT_TRUE(trash.callSendableForTesting("POST"));

  service_.losePostReplies = false;
  post("NOTE_TRASH_RECONCILE", {{"epoch", panel["epoch"]}, {"revision", panel["revision"]}});
  panel = state()["noteTrashAction"];
  ASSERT_EQ(panel["phase"], "DONE");
  EXPECT_TRUE(trash.callSendableForTesting("GET"));
  EXPECT_FALSE(trash.callSendableForTesting("POST"));

  post("NOTE_TRASH_CLOSE", {{"epoch", panel["epoch"]}, {"revision", panel["revision"]}});
  EXPECT_EQ(state()["noteTrashAction"], nullptr);
  EXPECT_FALSE(trash.callSendableForTesting("GET"));
  EXPECT_FALSE(trash.callSendableForTesting("POST"));
}

// A panel that closes because the user gave up confirming a lost write may
// have changed the note: the list is read again and the selection dropped.
TEST_F(HomeOwnerTest, ClosingAfterAnAbandonRefreshesTheListAndDropsTheSelection) {
  launch(2);
  select({meetingID(1)});
  const json selection = state()["noteSelection"];
  service_.losePostReplies = true;
  post("TRASH_SELECTED_NOTES",
       {{"epoch", selection["epoch"]}, {"revision", selection["revision"]}});
  ASSERT_EQ(state()["noteTrashAction"]["phase"], "UNKNOWN");
  service_.losePostReplies = false;
  const std::size_t reads = service_.listQueries().size();
  // The second press gives up confirming and closes the panel.
  for (int press = 0; press < 2; ++press) {
    const json panel = state()["noteTrashAction"];
    ASSERT_TRUE(panel.is_object());
    post("NOTE_TRASH_ABANDON", {{"epoch", panel["epoch"]}, {"revision", panel["revision"]}});
  }
  const json shown = state();
  EXPECT_EQ(shown["noteTrashAction"], nullptr);
  EXPECT_EQ(service_.listQueries().size(), reads + 1);
  EXPECT_EQ(shown["noteSelection"]["count"], 0);
  // The lost write had trashed the note: the list read again shows it gone.
  EXPECT_EQ(shown["meetings"].size(), 1u);
}

TEST_F(HomeOwnerTest, RestoreAndTrashRefuseWhatDoesNotFit) {
  launch(3);
  service_.meetings[0].record["lifecycle"] = "TRASHED";
  service_.meetings[1].record["lifecycle"] = "TRASHED";
  service_.meetings[1].record["can_manage"] = false;
  post("VIEW", {{"view", "TRASH"}});
  ASSERT_EQ(state()["meetings"].size(), 2u);
  struct Case {
    const char* name;
    const char* action;
    json payload;
  };
  const std::vector<Case> cases = {
      {"upper-case id", "RESTORE_NOTE", {{"id", "00000000-0000-4000-8000-00000000000A"}}},
      {"extra key", "RESTORE_NOTE", {{"id", meetingID(1)}, {"force", true}}},
      {"not manageable", "RESTORE_NOTE", {{"id", meetingID(2)}}},
      {"not listed", "RESTORE_NOTE", {{"id", kOther}}},
      {"nothing selected in the trash view",
       "TRASH_SELECTED_NOTES",
       {{"epoch", 1}, {"revision", 1}}},
  };
  for (const Case& c : cases) {
    post(c.action, c.payload);
    EXPECT_EQ(state()["noteTrashAction"], nullptr) << c.name;
  }
  EXPECT_TRUE(service_.otherRequests().empty());

  // A trash command that lags behind the selection does nothing.
  post("VIEW", {{"view", "ALL"}});
  select({meetingID(3)});
  const json selection = state()["noteSelection"];
  post("TRASH_SELECTED_NOTES",
       {{"epoch", selection["epoch"]}, {"revision", selection["revision"].get<int>() - 1}});
  EXPECT_EQ(state()["noteTrashAction"], nullptr);
  EXPECT_TRUE(service_.otherRequests().empty());
}

TEST_F(HomeOwnerTest, ALostTrashReplyIsReconciledWithTheSameRequest) {
  launch(2);
  select({meetingID(1)});
  const json selection = state()["noteSelection"];
  service_.losePostReplies = true;
  post("TRASH_SELECTED_NOTES",
       {{"epoch", selection["epoch"]}, {"revision", selection["revision"]}});
  json panel = state()["noteTrashAction"];
  ASSERT_EQ(panel["phase"], "UNKNOWN");
  // The panel blocks leaving; closing is refused while the outcome is open.
  post("NOTE_TRASH_CLOSE", {{"epoch", panel["epoch"]}, {"revision", panel["revision"]}});
  EXPECT_TRUE(state()["noteTrashAction"].is_object());
  service_.losePostReplies = false;
  panel = state()["noteTrashAction"];
  post("NOTE_TRASH_RECONCILE", {{"epoch", panel["epoch"]}, {"revision", panel["revision"]}});
  panel = state()["noteTrashAction"];
  EXPECT_EQ(panel["phase"], "DONE");
  std::vector<std::string> posts;
  std::vector<std::string> keys;
  for (const HTTPRequest& request : harness_.http.requests()) {
    if (request.method != "POST") continue;
    posts.push_back(request.body);
    if (auto key = request.headers.get("Idempotency-Key")) keys.push_back(*key);
  }
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0], posts[1]);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
}

TEST_F(HomeOwnerTest, SelectionFollowsTheViewAndSkipsTheTrash) {
  launch(4);
  select({meetingID(1)});
  const json first = state()["noteSelection"];
  EXPECT_EQ(first["count"], 1);
  // Another view is another origin: a fresh selection.
  post("VIEW", {{"view", "MINE"}});
  const json mine = state()["noteSelection"];
  EXPECT_EQ(mine["count"], 0);
  EXPECT_GT(mine["epoch"].get<int>(), first["epoch"].get<int>());
  EXPECT_EQ(mine["visibleRows"].size(), 4u);
  post("VIEW", {{"view", "TRASH"}});
  EXPECT_EQ(state()["noteSelection"], nullptr);
  // Range and visible selection act on the rows the page shows.
  post("VIEW", {{"view", "ALL"}});
  json selection = state()["noteSelection"];
  const std::vector<std::string> tokens =
      tokensOf(selection, {meetingID(1), meetingID(2), meetingID(3), meetingID(4)});
  ASSERT_EQ(tokens.size(), 4u);
  post("NOTE_SELECTION_RANGE", {{"epoch", selection["epoch"]},
                                {"revision", selection["revision"]},
                                {"anchorToken", tokens[0]},
                                {"token", tokens[2]}});
  EXPECT_EQ(state()["noteSelection"]["count"], 3);
  selection = state()["noteSelection"];
  post("NOTE_SELECTION_CLEAR",
       {{"epoch", selection["epoch"]}, {"revision", selection["revision"]}});
  EXPECT_EQ(state()["noteSelection"]["count"], 0);
  selection = state()["noteSelection"];
  post("NOTE_SELECTION_VISIBLE",
       {{"epoch", selection["epoch"]}, {"revision", selection["revision"]}, {"selected", true}});
  EXPECT_EQ(state()["noteSelection"]["count"], 4);
}

// The list and the selection's rows are left out of the comparison of two
// publications; a change of either still reaches the page, once.
TEST_F(HomeOwnerTest, AnUnchangedListMakesNoPageCallAndEachChangeOnePush) {
  launch(120);
  post("MORE");
  const auto pageCalls = [this] { return harness_.kit.shellView()->pendingPageCalls().size(); };
  const auto pushesAfter = [&](const std::function<void()>& change) {
    harness_.acceptPushes();
    const std::size_t before = pageCalls();
    change();
    for (int i = 0; i < 3; ++i) app().publishShell(false);
    const std::size_t pushes = pageCalls() - before;
    harness_.acceptPushes();
    return pushes;
  };
  EXPECT_EQ(pushesAfter([] {}), 0u);
  select({meetingID(7)});
  json selection = state()["noteSelection"];
  EXPECT_EQ(selection["count"], 1);
  const std::vector<std::string> tokens = tokensOf(selection, {meetingID(7)});
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(pushesAfter([&] {
              harness_.post("NOTE_SELECTION_SET", {{"epoch", selection["epoch"]},
                                                   {"revision", selection["revision"]},
                                                   {"token", tokens[0]},
                                                   {"selected", false}});
            }),
            1u);
  selection = harness_.projected()["noteSelection"];
  EXPECT_EQ(selection["count"], 0);
  for (const json& row : selection["visibleRows"]) EXPECT_EQ(row["selected"], false);
  EXPECT_EQ(pushesAfter([] {}), 0u);
  // The next page reaches the page with its rows.
  EXPECT_GE(pushesAfter([this] {
              harness_.post("MORE");
              harness_.executor.runUntilIdle();
            }),
            1u);
  EXPECT_EQ(harness_.projected()["meetings"].size(), 120u);
  EXPECT_EQ(pushesAfter([] {}), 0u);
}

// The timed re-read goes to the list's depth, so that notes made elsewhere
// show up; while the rows read are the ones shown, the page is sent nothing
// (not even the list shown busy), and a note added elsewhere reaches it in
// one push.
TEST_F(HomeOwnerTest, TheTimedReReadPushesOnlyWhatChanged) {
  launch(120);
  post("MORE");
  post("MORE");
  ASSERT_EQ(state()["meetings"].size(), 120u);
  FakeWebView* view = harness_.kit.shellView();
  ASSERT_NE(view, nullptr);
  const auto shellPushes = [view] {
    std::vector<json> values;
    for (const auto& call : view->pendingPageCalls())
      if (call.call.body.find("norvaleShellReceive") != std::string::npos)
        values.push_back(call.call.arguments["value"]);
    return values;
  };
  // As the one-second timer does, with the shell's own ticks between.
  const auto tick = [this] {
    app().owners().home->recheckList();
    harness_.executor.advance(std::chrono::seconds(1));
  };
  harness_.acceptPushes();
  std::size_t queries = service_.listQueries().size();
  for (int round = 0; round < 3; ++round) {
    tick();
    // The whole depth was read again: 50, 100 and 120 rows.
    EXPECT_EQ(service_.listQueries().size(), queries + 3) << "round " << round;
    queries = service_.listQueries().size();
    EXPECT_EQ(shellPushes().size(), 0u) << "round " << round;
    EXPECT_FALSE(home().listBusy());
  }

  service_.add(1, "別の端末で作成");
  tick();
  const std::vector<json> pushes = shellPushes();
  ASSERT_EQ(pushes.size(), 1u);
  const std::string added = meetingID(121);
  EXPECT_NE(pushes[0].dump().find(added), std::string::npos);
  EXPECT_EQ(pushes[0].dump().find("\"loading\""), std::string::npos);
  harness_.acceptPushes();
  const json shown = harness_.projected();
  ASSERT_EQ(shown["meetings"].size(), 121u);
  EXPECT_EQ(shown["meetings"].back()["id"], added);
  EXPECT_EQ(shown["listStatus"], "読み込み済み 121件");
  EXPECT_EQ(shown["loading"], false);

  // A re-read that fails shows the kept list as stale, as a refresh does.
  service_.failures.push_back({500, json::object()});
  tick();
  harness_.acceptPushes();
  EXPECT_EQ(harness_.projected()["meetings"].size(), 121u);
  EXPECT_EQ(
      harness_.projected()["listStatus"],
      "接続を確認できないため、前回の一覧を表示しています。更新して現在の状態を確認してください。");
}

// What a list shows, without its tokens: the rows, the selection's rows in
// display order with their flags, and the selection's count.
json shownWithoutTokens(const json& state) {
  json rows = json::array();
  for (const json& row : state["noteSelection"]["visibleRows"])
    rows.push_back({row["rowId"], row["selected"]});
  return {{"meetings", state["meetings"]},
          {"rows", std::move(rows)},
          {"count", state["noteSelection"]["count"]}};
}

// Every push a test page takes, applied in order to its copy of the state.
class PageCopy {
 public:
  explicit PageCopy(AppHarness& harness) : harness_(harness), state_(harness.projected()) {}
  // Answers the pushes waiting, as the page does; false when one did not fit.
  bool take() {
    FakeWebView* view = harness_.kit.shellView();
    for (;;) {
      const auto& calls = view->pendingPageCalls();
      std::optional<std::size_t> index;
      for (std::size_t i = 0; i < calls.size() && !index; ++i)
        if (calls[i].call.body.find("norvaleShellReceive") != std::string::npos) index = i;
      if (!index) return true;
      const json& value = calls[*index].call.arguments["value"];
      try {
        if (value.contains("state")) {
          state_ = value["state"];
          rowPaths.push_back(json::array());
        } else {
          ShellStatePatch::apply(state_, value["patch"]);
          for (const json& operation : value["patch"])
            if (operation[0].empty() || operation[0][0] == "meetings")
              rowPaths.push_back(operation[0]);
        }
      } catch (const std::exception&) {
        return false;
      }
      view->answerPageCallForTesting(*index, true);
      harness_.executor.runUntilIdle();
    }
  }
  const json& state() const { return state_; }
  // The paths of the operations that changed the list's rows, or the
  // whole state, in order.
  std::vector<json> rowPaths;

 private:
  AppHarness& harness_;
  json state_;
};

// さらに表示 adds its rows to what is shown: after every page, of whatever
// size, the list, the selection's order and the page's own copy are what a
// list read whole in one page shows; the selection made before stays.
TEST(HomeListMore, EachPageShowsWhatTheWholeListReadAtOnceShows) {
  const char* zones[] = {"Asia/Tokyo", "UTC", "America/New_York", "Pacific/Kiritimati",
                         "Mars/Base"};
  const char* instants[] = {"2026-03-01T14:59:59Z", "2026-03-01T15:00:00Z",
                            "2026-03-01T15:00:00.0004Z", "2026-02-28T23:30:00Z",
                            "2026-03-02T01:00:00Z"};
  std::mt19937 random(36);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int count = 40 + static_cast<int>(random() % 60);
    const auto records = [&](MeetingService& service) {
      service.add(count);
      std::mt19937 same(static_cast<unsigned>(round));
      for (MeetingService::Meeting& meeting : service.meetings) {
        json& record = meeting.record;
        record["timezone"] = zones[same() % 5];
        const unsigned pick = same() % 7;
        record["occurred_at"] = pick < 5 ? json(instants[pick]) : json(nullptr);
        if (pick == 6) record["created_at"] = nullptr;  // undated
      }
    };
    AppHarness paged;
    paged.useFixtureEnvironment();
    paged.makeOwners = [&paged](AppDelegate& delegate) {
      AppOwners owners = ScriptedFlows::owners(paged.flows);
      owners.home = homeOwnerWithChatForTesting(delegate, owners);
      return owners;
    };
    MeetingService service(paged);
    records(service);
    service.pageSize = 1 + random() % 20;
    paged.launch();
    paged.loadPage();
    paged.executor.runUntilIdle();
    paged.acceptPushes();
    PageCopy page(paged);
    // Two notes of the first page selected before the list grows.
    std::set<std::string> selected;
    for (int pick : {0, 1}) {
      paged.executor.advance(std::chrono::milliseconds(100));
      ASSERT_TRUE(page.take());
      const json selection = paged.projected()["noteSelection"];
      selected.insert(selection["visibleRows"][pick]["rowId"].get<std::string>());
      paged.post("NOTE_SELECTION_SET", {{"epoch", selection["epoch"]},
                                        {"revision", selection["revision"]},
                                        {"token", selection["visibleRows"][pick]["token"]},
                                        {"selected", true}});
      paged.delegate->publishShell(false);
      ASSERT_TRUE(page.take());
    }
    ASSERT_EQ(paged.projected()["noteSelection"]["count"], 2);
    while (homeStateForTesting(*paged.delegate->owners().home).pages.cursor) {
      service.pageSize = 1 + random() % 20;
      paged.executor.advance(std::chrono::milliseconds(100));
      ASSERT_TRUE(page.take());
      const std::size_t before =
          homeStateForTesting(*paged.delegate->owners().home).pages.items.size();
      page.rowPaths.clear();
      paged.post("MORE");
      paged.executor.runUntilIdle();
      paged.delegate->publishShell(false);
      ASSERT_TRUE(page.take());
      const json shown = paged.projected();
      const std::size_t depth =
          homeStateForTesting(*paged.delegate->owners().home).pages.items.size();
      ASSERT_EQ(shown["meetings"].size(), depth);
      EXPECT_TRUE(page.state() == shown) << "the page's copy after " << depth << " rows";
      // The page was sent the new rows alone, each put after the last.
      ASSERT_EQ(page.rowPaths.size(), depth - before);
      for (std::size_t i = 0; i < page.rowPaths.size(); ++i)
        EXPECT_EQ(page.rowPaths[i], json::array({"meetings", before + i}));

      // The same rows read whole, in one page, by an application of its own.
      AppHarness whole;
      whole.useFixtureEnvironment();
      whole.makeOwners = [&whole](AppDelegate& delegate) {
        AppOwners owners = ScriptedFlows::owners(whole.flows);
        owners.home = homeOwnerWithChatForTesting(delegate, owners);
        return owners;
      };
      MeetingService once(whole);
      records(once);
      once.meetings.resize(depth);
      once.pageSize = 100;
      whole.launch();
      whole.loadPage();
      whole.executor.runUntilIdle();
      whole.acceptPushes();
      json expected = shownWithoutTokens(whole.projected());
      ASSERT_EQ(expected["rows"].size(), depth);
      // With the notes selected in the paged list.
      expected["count"] = 2;
      for (json& row : expected["rows"]) row[1] = selected.contains(row[0].get<std::string>());
      EXPECT_EQ(shownWithoutTokens(shown), expected) << "after " << depth << " rows";
    }
  }
}

TEST_F(HomeOwnerTest, GoingHomeLeavesTheNoteForTheHomeList) {
  launch(3);
  post("VIEW", {{"view", "SHARED"}});
  app().setShellScreen(ShellScreen::note);
  noteStateOf(app()).open = OpenNote::read(service_.meetings[0].record);
  harness_.flows->discardAgrees = false;
  post("HOME");
  EXPECT_EQ(app().shellScreen(), ShellScreen::note);
  harness_.flows->discardAgrees = true;
  const std::int64_t generation = noteStateOf(app()).requestGeneration;
  post("HOME");
  EXPECT_EQ(app().shellScreen(), ShellScreen::list);
  EXPECT_FALSE(noteStateOf(app()).open);
  EXPECT_GT(noteStateOf(app()).requestGeneration, generation);
  const json shown = state();
  EXPECT_EQ(shown["view"], "ALL");
  EXPECT_EQ(shown["meetings"].size(), 3u);
  EXPECT_EQ(service_.listQueries().back(), fixed("ALL"));
}

TEST_F(HomeOwnerTest, SearchResultsOpenTheNoteAndLeadBack) {
  service_.add(3, "予算会議");
  launch(2);
  // Trash list: no search box acts there.
  post("VIEW", {{"view", "TRASH"}});
  post("SEARCH_SHOW_RESULTS", {{"query", "予算"}});
  EXPECT_EQ(app().shellScreen(), ShellScreen::list);
  post("VIEW", {{"view", "ALL"}});
  post("SEARCH_SHOW_RESULTS", {{"query", "予算"}});
  ASSERT_EQ(app().shellScreen(), ShellScreen::search);
  json search = state()["search"];
  EXPECT_EQ(search["committedQuery"], "予算");
  EXPECT_EQ(search["status"], "READY");
  ASSERT_EQ(search["items"].size(), 3u);
  EXPECT_EQ(search["items"][0]["matchStart"], 0);
  EXPECT_EQ(search["items"][0]["matchEnd"], 2);
  // The hits carry a selection of their own.
  EXPECT_EQ(state()["noteSelection"]["visibleRows"].size(), 3u);

  // The filter and a date preset search again with the same words.
  post("SEARCH_FILTER", {{"filter", "MINE"}});
  post("SEARCH_DATE_PRESET", {{"preset", "LAST_7_DAYS"}});
  ASSERT_EQ(service_.searches.size(), 3u);
  EXPECT_EQ(service_.searches[2]["query"], "予算");
  EXPECT_EQ(service_.searches[2]["view"], "MINE");
  EXPECT_TRUE(service_.searches[2]["filters"]["from"].is_string());
  // A filter text the search does not know is refused as it comes in: the
  // filter stays and nothing is searched again.
  for (const char* refused : {"SHARED", "all", "", " MINE"}) {
    post("SEARCH_FILTER", {{"filter", refused}});
    EXPECT_EQ(wireName(home().searchFilter), "MINE") << '"' << refused << '"';
    EXPECT_EQ(state()["search"]["filter"], "MINE") << '"' << refused << '"';
  }
  EXPECT_EQ(service_.searches.size(), 3u);
  // Days the filter refuses leave the filter as it was.
  const json dates = state()["search"]["dateFilter"];
  post("SEARCH_DATES", {{"fromDay", "2026-13-01"}, {"toDay", ""}});
  EXPECT_EQ(state()["search"]["dateFilter"], dates);
  EXPECT_EQ(service_.searches.size(), 3u);

  // A hit opens its note; the way back leads to the same results.
  search = state()["search"];
  const std::string hit = search["items"][1]["id"];
  post("OPEN_SEARCH_RESULT", {{"id", hit}});
  EXPECT_EQ(harness_.flows->count("openConfirmed search preview"), 1u);
  EXPECT_TRUE(home().searchCanReturn);
  EXPECT_EQ(noteStateOf(app()).meetingInput->text(), meetingID(2));
  app().setShellScreen(ShellScreen::note);
  EXPECT_EQ(state()["search"]["canReturn"], true);
  post("SEARCH_BACK");
  EXPECT_EQ(app().shellScreen(), ShellScreen::search);
  EXPECT_EQ(state()["search"]["committedQuery"], "予算");
  // An id the results do not hold opens nothing.
  post("OPEN_SEARCH_RESULT", {{"id", kOther}});
  EXPECT_EQ(harness_.flows->count("openConfirmed search preview"), 1u);

  // A hit moved to the trash from the results leaves them when the panel
  // closes: the search runs again.
  const json results = state()["search"];
  const std::size_t shown = results["items"].size();
  ASSERT_GE(shown, 1u);
  const json selection = state()["noteSelection"];
  const std::string token = selection["visibleRows"][0]["token"];
  post("NOTE_SELECTION_SET", {{"epoch", selection["epoch"]},
                              {"revision", selection["revision"]},
                              {"token", token},
                              {"selected", true}});
  const json chosen = state()["noteSelection"];
  ASSERT_EQ(chosen["count"], 1);
  post("TRASH_SELECTED_NOTES", {{"epoch", chosen["epoch"]}, {"revision", chosen["revision"]}});
  const json panel = state()["noteTrashAction"];
  ASSERT_EQ(panel["phase"], "DONE");
  const std::size_t searches = service_.searches.size();
  post("NOTE_TRASH_CLOSE", {{"epoch", panel["epoch"]}, {"revision", panel["revision"]}});
  EXPECT_EQ(service_.searches.size(), searches + 1);
  EXPECT_EQ(state()["search"]["items"].size(), shown - 1);
}

TEST_F(HomeOwnerTest, AFolderFromTheScopePickerNarrowsTheResults) {
  // Sixty folders: the picker pages them 50 and 10.
  for (int n = 1; n <= 60; ++n) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-0000000f%04d", n);
    service_.folders.emplace_back(id, n == 7 ? "経理" : "フォルダ" + std::to_string(n));
  }
  const std::string accounting = service_.folders[6].first;
  service_.add(4, "予算会議");
  service_.meetings[1].record["folder_ids"] = json::array({accounting});
  service_.meetings[3].record["folder_ids"] = json::array({accounting});
  launch(1);

  // Off the results screen the picker does not open.
  post("SEARCH_SCOPE_OPEN");
  EXPECT_TRUE(service_.paletteQueries.empty());
  post("SEARCH_SHOW_RESULTS", {{"query", "予算"}});
  ASSERT_EQ(state()["search"]["items"].size(), 4u);

  post("SEARCH_SCOPE_OPEN");
  ASSERT_EQ(service_.paletteQueries.size(), 1u);
  EXPECT_EQ(service_.paletteQueries[0], json({{"workspace_id", AppHarness::kWorkspace},
                                              {"query", ""},
                                              {"kinds", {"FOLDER"}},
                                              {"cursor", nullptr},
                                              {"limit", 50}}));
  json picker = state()["search"]["scopePicker"];
  EXPECT_EQ(picker["open"], true);
  EXPECT_EQ(picker["status"], "READY");
  EXPECT_EQ(picker["items"].size(), 50u);
  EXPECT_EQ(picker["hasNext"], true);
  // The page sees tokens, never a folder's id.
  EXPECT_EQ(state().dump().find(accounting), std::string::npos);

  post("SEARCH_SCOPE_PAGE", {{"direction", "NEXT"}});
  EXPECT_EQ(service_.paletteQueries.back()["cursor"], "f50");
  picker = state()["search"]["scopePicker"];
  EXPECT_EQ(picker["items"].size(), 10u);
  EXPECT_EQ(picker["page"], 2);
  EXPECT_EQ(picker["hasPrevious"], true);

  post("SEARCH_SCOPE_QUERY", {{"query", "経理"}});
  picker = state()["search"]["scopePicker"];
  ASSERT_EQ(picker["items"].size(), 1u);
  EXPECT_EQ(picker["items"][0]["label"], "経理");
  const std::string token = picker["items"][0]["id"];

  // A token the picker does not show changes nothing.
  const std::size_t searches = service_.searches.size();
  post("SEARCH_SCOPE_SELECT", {{"id", kOther}});
  EXPECT_EQ(service_.searches.size(), searches);
  EXPECT_EQ(state()["search"]["scopePicker"]["open"], true);

  post("SEARCH_SCOPE_SELECT", {{"id", token}});
  ASSERT_EQ(service_.searches.size(), searches + 1);
  EXPECT_EQ(service_.searches.back()["query"], "予算");
  EXPECT_EQ(service_.searches.back()["scope"],
            json({{"kind", "FOLDER"}, {"ids", json::array({accounting})}}));
  json search = state()["search"];
  EXPECT_EQ(search["items"].size(), 2u);
  EXPECT_EQ(search["scope"], json({{"kind", "FOLDER"}, {"label", "経理"}}));
  EXPECT_EQ(search["scopePicker"]["open"], false);
  // Another condition keeps the folder.
  post("SEARCH_FILTER", {{"filter", "MINE"}});
  EXPECT_EQ(service_.searches.back()["scope"]["kind"], "FOLDER");
  EXPECT_EQ(state()["search"]["items"].size(), 2u);

  // The picker's refusals show their own words.
  for (const auto& [status, message] : std::vector<std::pair<int, std::string>>{
           {413, "フォルダの件数が対応上限を超えています。現在は候補を取得できません。"},
           {429, "検索が混み合っています。少し待って再試行してください。"}}) {
    service_.paletteFailures = {status};
    post("SEARCH_SCOPE_OPEN");
    picker = state()["search"]["scopePicker"];
    EXPECT_EQ(picker["status"], "ERROR") << status;
    EXPECT_EQ(picker["message"], message) << status;
    EXPECT_EQ(picker["items"], json::array()) << status;
    post("SEARCH_SCOPE_CLOSE");
    EXPECT_EQ(state()["search"]["scopePicker"]["open"], false);
  }

  post("SEARCH_SCOPE_CLEAR");
  EXPECT_EQ(service_.searches.back()["scope"],
            json({{"kind", "WORKSPACE"}, {"ids", json::array()}}));
  search = state()["search"];
  EXPECT_EQ(search["scope"]["kind"], "WORKSPACE");
  EXPECT_EQ(search["items"].size(), 4u);

  // A new query from the field closes an open picker.
  post("SEARCH_SCOPE_OPEN");
  EXPECT_EQ(state()["search"]["scopePicker"]["open"], true);
  post("SEARCH_QUERY", {{"query", "予算会議"}});
  EXPECT_EQ(state()["search"]["scopePicker"]["open"], false);
}

TEST_F(HomeOwnerTest, ARenamedNoteShowsItsNewTitleInTheNextState) {
  launch(3);
  const json before = state();
  EXPECT_EQ(before["meetings"][1]["title"], "会議2");
  // The rows are kept between publications; a changed item is drawn anew.
  ASSERT_TRUE(home().pages.updateVisibleTitle({{"id", meetingID(2)},
                                               {"workspace_id", AppHarness::kWorkspace},
                                               {"title", "予算の振り返り"},
                                               {"version", 2}}));
  const json after = state();
  EXPECT_EQ(after["meetings"][1]["title"], "予算の振り返り");
  EXPECT_EQ(after["meetings"].size(), 3u);
  EXPECT_EQ(after["noteSelection"]["visibleRows"].size(), 3u);
}

TEST_F(HomeOwnerTest, ChatOpenersReachABuildWithoutAChatPaneAndChangeNothing) {
  launch(3);
  // The page reports the home chat's layout: kept, and the home chat is
  // tried quietly on every tick without a pane to show.
  post("HOME_CHAT_LAYOUT", {{"sidebar", true}, {"obscured", false}});
  EXPECT_TRUE(chat_->chatState().homeChatSidebar);
  EXPECT_EQ(chat_->chatState().homeChatLayoutEpoch, app().launch().shellContext.epoch());
  for (int tick = 0; tick < 5; ++tick) owner_->updateHomeChat();
  EXPECT_TRUE(harness_.observer.notBuiltLines.empty());

  select({meetingID(1), meetingID(2)});
  const json selection = state()["noteSelection"];
  ASSERT_EQ(selection["canAsk"], true);
  for (int twice = 0; twice < 2; ++twice) {
    post("CHAT");
    post("OPEN_SELECTED_CHAT",
         {{"epoch", selection["epoch"]}, {"revision", selection["revision"]}});
  }
  // One line per kind and run; no pane, no failure binding, no text. The
  // note's chat opens only from the note screen: CHAT on the list is refused.
  EXPECT_EQ(harness_.observer.notBuiltLines,
            (std::vector<std::string>{"chat pane SELECTED needs chat (not built yet)"}));
  const json shown = state();
  EXPECT_FALSE(chat_->presenter().chatPanel());
  EXPECT_FALSE(chat_->chatState().homeChatFailedBinding);
  EXPECT_FALSE(chat_->chatState().selectedChatEntryPending);
  EXPECT_NE(shown["listCanRetryLoad"], true);
  EXPECT_EQ(shown["noteSelection"]["count"], 2);
  // Nothing holds navigation.
  EXPECT_FALSE(chat_->presenter().selectedChatNavigationOwned());
}

// The chat over a note offers to generate from the recording exactly when
// the recording notes it was given offer it, and its generate goes the way
// of the shell's footer button: to the recording owner, with no template.
TEST_F(HomeOwnerTest, TheChatsGenerateGoesToTheRecordingWhileItsNotesOfferIt) {
  launch(1);
  AppDelegate& d = app();
  SelectedNoteSelection selection;
  AppChatEnvironment chat(AppChatEnvironment::Parts{d.services(), accountStateOf(d), d.launch(),
                                                    d.windows(), d.owners(), d},
                          selection);
  EXPECT_FALSE(chat.canGenerateRecordingNotes()) << "nothing offered yet";
  struct Case {
    std::optional<json> notes;
    bool offered;
  };
  const std::vector<Case> cases = {
      {json{{"phase", "AVAILABLE"}, {"canGenerate", true}, {"action", "GENERATE"}}, true},
      {json{{"phase", "GENERATING"}, {"canGenerate", false}, {"action", "GENERATE"}}, false},
      {json{{"phase", "AVAILABLE"}, {"canGenerate", "true"}}, false},
      {json{{"phase", "AVAILABLE"}, {"action", "ENHANCE"}}, false},
      {json{{"phase", "AVAILABLE"}, {"canGenerate", true}, {"action", "ENHANCE"}}, true},
      {json::array({true}), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    chat.offerRecordingNotes(c.notes);
    EXPECT_EQ(chat.canGenerateRecordingNotes(), c.offered) << (c.notes ? c.notes->dump() : "none");
  }
  const std::size_t before = harness_.flows->count("generateNoteFromCurrentInput");
  chat.generateNoteFromCurrentInput();
  EXPECT_EQ(harness_.flows->count("generateNoteFromCurrentInput"), before + 1);
}

TEST_F(HomeOwnerTest, TheMineViewTriesItsChatQuietlyWithoutAPane) {
  launch(3);
  post("VIEW", {{"view", "MINE"}});
  ASSERT_EQ(state()["view"], "MINE");
  // The mine chat is asked for on every tick and never shown: no pane, no
  // slot, no failure to retry, nothing logged.
  for (int tick = 0; tick < 5; ++tick) owner_->updateHomeChat();
  EXPECT_FALSE(chat_->presenter().chatPanel());
  EXPECT_FALSE(chat_->presenter().folderChatPresentation());
  EXPECT_FALSE(chat_->chatState().mineChatFailedBinding);
  EXPECT_TRUE(harness_.observer.notBuiltLines.empty());
  const json shown = state();
  EXPECT_TRUE(shown["mineChatSlot"].is_null());
  EXPECT_NE(shown["listCanRetryLoad"], true);
  // A layout report of a slot that is not shown asks the page nothing.
  post("FOLDER_CHAT_LAYOUT", {{"folderEpoch", 1},
                              {"projectionRevision", 1},
                              {"slotToken", "00000000-0000-4000-8000-000000000001"},
                              {"slotRevision", 1}});
  EXPECT_FALSE(chat_->presenter().folderChatAnchorTicket());
  EXPECT_TRUE(harness_.observer.notBuiltLines.empty());
}

}  // namespace
}  // namespace norvale
