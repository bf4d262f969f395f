/*
 * Drives SharingCoordinator through its public calls and checks the requests it makes and the
 * snapshots it publishes. Time and scheduling come from a manual executor, so the debounce and the
 * order of replies are exact. A listing is two requests in a row, the grants by GET and then the
 * people by POST, and a confirmed save is a PUT followed by that same pair. Tests therefore
 * address requests by index: 0 and 1 are usually the first listing, and 2 is the step under test.
 * The small builders below make well-formed replies, and tests that need a bad one change a single
 * member of them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/session/http/HTTPFailure.h"
#include "features/sharing/rules/SharingCoordinator.h"

namespace norvale {
namespace sharing_coordinator_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// This id has to come back both in the path of the grants request and as the resource id in the
// query and save bodies.
constexpr char kMeeting[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Builds a UUID-shaped id whose last group is n padded to twelve digits, so person(4) ends in
// 000000000004. The text is 36 characters and a terminator, which fits the 40-byte buffer.
std::string person(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Builds all seven keys, since a map with one missing is refused in replies as well as in saves.
// Without arguments it equals what a revoke sends when it is given the coordinator's defaults.
json capabilities(bool transcript = false, bool editNote = false) {
  return {{"summary_read", true},  {"evidence_read", true},    {"transcript_read", transcript},
          {"edit_note", editNote}, {"edit_transcript", false}, {"audio_play", false},
          {"audio_export", false}};
}

// The capabilities follow the role: COLLABORATOR turns on transcript_read and edit_note, and other
// roles leave both off. A test that changes the role afterwards, as the OWNER case does, keeps the
// map built for the first role.
json grant(int n, std::string role = "VIEWER", std::string state = "ACTIVE",
           std::int64_t version = 3) {
  return {{"id", "g" + std::to_string(n)},
          {"principal", {{"kind", "USER"}, {"id", person(n)}}},
          {"role", role},
          {"state", state},
          {"version", version},
          {"capabilities", capabilities(role == "COLLABORATOR", role == "COLLABORATOR")}};
}

// An empty label means "use the default one", so a reply that really carries an empty label has to
// be edited after this call.
json item(int n, std::string label = "") {
  return {{"kind", "USER"},
          {"id", person(n)},
          {"label", label.empty() ? "相手" + std::to_string(n) : label}};
}

// A null cursor marks the last page. The member must be present even then, because a page without
// next_cursor is rejected.
json page(std::vector<int> ids, json cursor = nullptr) {
  // Starts as an explicit array because a default json value is null, and page({}) would then send
  // null where an empty list is meant.
  json items = json::array();
  for (int id : ids) items.push_back(item(id));
  return {{"items", items}, {"next_cursor", cursor}};
}

// A save's reply. With stillAccess false all seven effective_access values are false, meaning that
// no access is left. With true only summary_read is on, which is enough for a revoke to report
// access through another route.
json saved(bool stillAccess = false) {
  json access = capabilities();
  for (auto& [key, value] : access.items()) value = stillAccess && key == "summary_read";
  return {{"id", person(900)}, {"version", 4}, {"effective_access", access}};
}

// A coordinator on a manual executor whose service calls the test answers
// one by one, in the order they were made.
struct Fixture {
  struct Request {
    std::string path;
    std::string method;
    std::optional<json> body;
    std::optional<std::string> key;
    // Held here unresolved, this keeps the service call pending until the test answers or refuses
    // it by index.
    Completion<json> completion;
  };

  ManualExecutor executor;
  // Read again at each canAct call, so a test can withdraw and restore permission while a request
  // is under way.
  bool allowed = true;
  std::vector<Request> requests;
  // Copies of what onUpdate delivered. Tests compare its size before and after a step to prove
  // that the step published nothing.
  std::vector<SharingSnapshot> published;
  // Declared last so that it is destroyed first: the coordinator refers to the executor, and its
  // callbacks reach the other members through this.
  std::unique_ptr<SharingCoordinator> coordinator;

  Fixture() {
    coordinator = std::make_unique<SharingCoordinator>(
        executor, kMeeting, [this] { return allowed; },
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, ServiceQuery) -> Task<json> {
          return call(std::move(path), std::move(method), std::move(body), std::move(key));
        });
    coordinator->onUpdate = [this](const SharingSnapshot& s) { published.push_back(s); };
  }
  // The parameters are taken by value because this is a coroutine: its frame keeps them while the
  // call is suspended, when references to the caller's arguments could already dangle.
  Task<json> call(std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> key) {
    co_return co_await CompletionAwaiter<json>(
        [this, path, method, body, key](Completion<json> c, const TaskContext&) {
          requests.push_back({path, method, body, key, c});
          return std::function<void()>{};
        });
  }
  const SharingSnapshot& snap() const { return coordinator->snapshot(); }
  // Running the executor after resolving lets the coordinator make its follow-up request at once,
  // so the next index exists when this returns. It moves no time, so a pending debounce stays
  // pending. The assertion ends only this helper, and the test goes on after it.
  void answer(std::size_t index, json reply) {
    ASSERT_LT(index, requests.size());
    requests[index].completion.resolve(std::move(reply));
    executor.runUntilIdle();
  }
  void refuse(std::size_t index, std::exception_ptr error) {
    ASSERT_LT(index, requests.size());
    requests[index].completion.reject(error);
    executor.runUntilIdle();
  }
  // search(text) through the debounce, answered with `grants` and `listing`.
  void list(const std::string& text, json grants, json listing) {
    coordinator->search(text);
    executor.advance(300ms);
    // The debounce has just made the grants request, so it is the last one, and the people query
    // takes the next index once the grants are answered. After two earlier requests and a save,
    // for example, first is 3 and the query is 4.
    const std::size_t first = requests.size() - 1;
    answer(first, {{"grants", grants}});
    answer(first + 1, listing);
  }
};

// The status changes as soon as search is called, while the request waits for the full delay:
// nothing at 299 ms, the grants request at 300 ms. The people query is not made until the grants
// have arrived.
TEST(SharingCoordinator, AnEmptySearchListsTheNotesSharesAfterTheDebounce) {
  Fixture f;
  f.coordinator->search("");
  EXPECT_EQ(f.snap().status, "共有相手を確認中…");
  EXPECT_FALSE(f.snap().searching);
  f.executor.advance(299ms);
  EXPECT_TRUE(f.requests.empty());
  f.executor.advance(1ms);
  ASSERT_EQ(f.requests.size(), 1u);
  EXPECT_EQ(f.requests[0].path, std::string("/v1/meetings/") + kMeeting + "/grants");
  EXPECT_EQ(f.requests[0].method, "GET");
  EXPECT_FALSE(f.requests[0].body);
  EXPECT_FALSE(f.requests[0].key);
  EXPECT_TRUE(f.snap().busy);
  f.answer(0, {{"grants", json::array()}});
  ASSERT_EQ(f.requests.size(), 2u);
  EXPECT_EQ(f.requests[1].path, "/v1/share-targets/query");
  EXPECT_EQ(f.requests[1].method, "POST");
  EXPECT_EQ(*f.requests[1].body, (json{{"resource", {{"kind", "NOTE"}, {"id", kMeeting}}},
                                       {"query", ""},
                                       {"cursor", nullptr},
                                       {"limit", 20}}));
  f.answer(1, page({}));
  EXPECT_FALSE(f.snap().busy);
  EXPECT_EQ(f.snap().status, "まだ直接共有している相手はいません。名前を入力して探せます。");
}

TEST(SharingCoordinator, SearchesSendOneQueryForTheLastTextCutTo320Characters) {
  struct Case {
    std::vector<std::string> typed;
    std::string sent;
    bool searching;
  };
  // One character over the limit, with a different last letter, so the expected text shows that
  // the end is what gets cut. It is plain ASCII and so does not settle how wider characters are
  // counted.
  const std::string long321 = std::string(320, 'a') + "b";
  const Case cases[] = {
      {{"さ", "さと", "sato"}, "sato", true},
      {{long321}, std::string(320, 'a'), true},
      {{"   "}, "   ", true},  // spaces alone are a search of their own
      {{"x", ""}, "", false},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (const std::string& text : c.typed) {
      f.coordinator->search(text);
      // Each text arrives 100 ms after the one before and restarts the delay. With three texts the
      // loop ends 300 ms after the first, the moment it would have been sent had later typing not
      // replaced it.
      f.executor.advance(100ms);
    }
    EXPECT_EQ(f.snap().searching, c.searching);
    EXPECT_EQ(f.snap().status, c.searching ? "検索中…" : "共有相手を確認中…");
    f.executor.advance(300ms);
    ASSERT_EQ(f.requests.size(), 1u) << c.sent;
    f.answer(0, {{"grants", json::array()}});
    ASSERT_EQ(f.requests.size(), 2u);
    EXPECT_EQ((*f.requests[1].body)["query"], c.sent);
  }
}

// One bad member fails the whole listing instead of dropping one row. The bad grants are paired
// with a good page, so a grant that slipped through would give a filled list and fail the test.
TEST(SharingCoordinator, AMalformedPageOrGrantsReplyFailsTheWholeListing) {
  json page21 = page({});
  for (int i = 1; i <= 21; ++i) page21["items"].push_back(item(i));
  json notUser = page({1});
  notUser["items"][0]["kind"] = "GROUP";
  json badID = page({1});
  badID["items"][0]["id"] = "user-1";
  json emptyLabel = page({1});
  emptyLabel["items"][0]["label"] = "";
  json longLabel = page({1});
  longLabel["items"][0]["label"] = std::string(201, 'x');
  json noCursor = page({1});
  noCursor.erase("next_cursor");
  json badRole = grant(1);
  badRole["role"] = "OWNER";
  json zeroVersion = grant(1, "VIEWER", "ACTIVE", 0);
  json missingCapability = grant(1);
  missingCapability["capabilities"].erase("audio_play");
  json lowerCaseState = grant(1, "VIEWER", "active");
  json noState = grant(1);
  noState.erase("state");
  json numericState = grant(1);
  numericState["state"] = 1;
  struct Case {
    const char* name;
    json grants;
    json listing;
  };
  const Case cases[] = {
      {"21 items", json::array(), page21},
      {"kind", json::array(), notUser},
      {"id", json::array(), badID},
      {"empty label", json::array(), emptyLabel},
      {"201 scalars", json::array(), longLabel},
      {"no next_cursor", json::array(), noCursor},
      {"empty cursor", json::array(), page({1}, "")},
      {"4097 cursor", json::array(), page({1}, std::string(4097, 'c'))},
      {"grant role", json::array({badRole}), page({1})},
      {"grant version 0", json::array({zeroVersion}), page({1})},
      {"grant capabilities", json::array({missingCapability}), page({1})},
      {"grant state in lower case", json::array({lowerCaseState}), page({1})},
      {"grant without state", json::array({noState}), page({1})},
      {"grant state a number", json::array({numericState}), page({1})},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.coordinator->search("sato");
    f.executor.advance(300ms);
    f.answer(0, {{"grants", c.grants}});
    // A bad grants reply stops the listing before the people query, so there is a second request
    // to answer only when the grants were accepted.
    if (f.requests.size() == 2) f.answer(1, c.listing);
    EXPECT_EQ(f.snap().status, "共有相手を取得できません。名前を入力し直してお試しください。")
        << c.name;
    EXPECT_FALSE(f.snap().busy) << c.name;
    EXPECT_TRUE(f.snap().people.empty()) << c.name;
  }
  // The longest accepted values pass.
  Fixture f;
  // Exactly 4096 cursor characters and 200 label characters, one below the rejected 4097 and 201,
  // which pins both limits from either side.
  json longest = page({1}, std::string(4096, 'c'));
  longest["items"][0]["label"] = std::string(200, 'x');
  f.list("sato", json::array(), longest);
  EXPECT_EQ(f.snap().people.size(), 1u);
  EXPECT_TRUE(f.snap().hasMore);
}

// The GROUP grant carries the id of person 2 on purpose: matching by id alone would give that
// person a grant that belongs to a group. A principal with no members is skipped too, and neither
// spoils the rest of the reply.
TEST(SharingCoordinator, GrantsOfOtherPrincipalsAreSkippedAndJoinTheirPeople) {
  json group = grant(2);
  group["principal"] = {{"kind", "GROUP"}, {"id", person(2)}};
  json empty = grant(3);
  empty["principal"] = json::object();
  Fixture f;
  f.list("", json::array({grant(1, "COLLABORATOR"), group, empty}), page({1, 2, 3}));
  ASSERT_EQ(f.snap().people.size(), 3u);
  ASSERT_TRUE(f.snap().people[0].grant);
  EXPECT_EQ(f.snap().people[0].grant->role, "COLLABORATOR");
  EXPECT_FALSE(f.snap().people[1].grant);
  EXPECT_FALSE(f.snap().people[2].grant);
  EXPECT_EQ(f.snap().status, "相手を選んで権限を確認できます。");
}

TEST(SharingCoordinator, ListingFailuresSayWhatHappened) {
  struct Case {
    std::int64_t status;  // 0: a transport failure
    const char* text;
    bool clearsList;
  };
  const Case cases[] = {
      {400, "名前を2文字以上で入力してください。", false},
      {422, "名前を2文字以上で入力してください。", false},
      {403, "共有を管理する権限を確認できません。画面を閉じてノートを開き直してください。", true},
      {410, "共有を管理する権限を確認できません。画面を閉じてノートを開き直してください。", true},
      {409, "共有設定が変更されています。名前を検索し直して、最新の権限を確認してください。", true},
      {429, "検索が続いています。少し待ってから検索してください。", false},
      {500, "共有相手を取得できません。名前を入力し直してお試しください。", false},
      {0, "共有相手を取得できません。名前を入力し直してお試しください。", false},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The cursor is needed for more() to do anything, and the person listed and then selected
    // gives the failure something to keep or clear. 403, 409 and 410 clear both, and the other
    // failures leave both in place.
    f.list("", json::array(), page({1}, "next"));
    f.coordinator->select(person(1));
    f.coordinator->more();
    f.executor.runUntilIdle();
    ASSERT_EQ(f.requests.size(), 3u);
    // Status 0 is turned into an ordinary exception so that the case covers a failure with no HTTP
    // status at all.
    f.refuse(2, c.status ? std::make_exception_ptr(HTTPFailure(c.status))
                         : std::make_exception_ptr(std::runtime_error("connection reset")));
    EXPECT_EQ(f.snap().status, c.text) << c.status;
    EXPECT_FALSE(f.snap().busy);
    EXPECT_EQ(f.snap().people.empty(), c.clearsList) << c.status;
    EXPECT_EQ(f.snap().selectedID.has_value(), !c.clearsList) << c.status;
  }
}

// Duplicates are checked against people already listed, not within one page. The first page gives
// 1, 2, 2 and keeps three rows, then the page 2, 3 adds only person 3, which makes four.
TEST(SharingCoordinator, PagesAppendOnlyPeopleNotListedYet) {
  Fixture f;
  json first = page({1, 2, 2}, "c2");
  f.list("sato", json::array(), first);
  EXPECT_EQ(f.snap().people.size(), 3u);  // duplicates inside one page stay
  // The first call marks the coordinator busy before the executor runs, which is why the second is
  // ignored and one request results. That request is the people query alone, as the grants are not
  // read again for a further page.
  f.coordinator->more();
  f.coordinator->more();  // busy: nothing
  f.executor.runUntilIdle();
  ASSERT_EQ(f.requests.size(), 3u);
  EXPECT_EQ((*f.requests[2].body)["cursor"], "c2");
  f.answer(2, page({2, 3}));
  ASSERT_EQ(f.snap().people.size(), 4u);
  EXPECT_EQ(f.snap().people[3].id, person(3));
  EXPECT_FALSE(f.snap().hasMore);
  f.coordinator->more();  // no cursor: nothing
  f.executor.runUntilIdle();
  EXPECT_EQ(f.requests.size(), 3u);
}

TEST(SharingCoordinator, SelectionProposesTheActiveGrantOrTheDefaults) {
  Fixture f;
  f.list("", json::array({grant(1, "COLLABORATOR"), grant(2, "COLLABORATOR", "REVOKED")}),
         page({1, 2, 3}));
  const std::size_t before = f.published.size();
  // Person 9 is not in the list, so the selection is ignored without publishing anything.
  f.coordinator->select(person(9));
  EXPECT_EQ(f.published.size(), before);
  EXPECT_FALSE(f.snap().selectedID);

  f.coordinator->select(person(1));
  EXPECT_TRUE(f.snap().collaborator);
  EXPECT_TRUE(f.snap().capabilities.at("transcript_read"));
  EXPECT_EQ(f.snap().status, "この相手に許可する操作を選んでください。");
  // Person 2's grant was COLLABORATOR but is REVOKED, so it must not shape the proposal. Picking
  // it right after person 1 also shows that the earlier role and capabilities are not carried
  // over.
  f.coordinator->select(person(2));
  EXPECT_FALSE(f.snap().collaborator);
  EXPECT_EQ(f.snap().capabilities, SharingCoordinator::defaults());
}

// Two values in the body are not taken from the chosen map: summary_read is sent as true although
// it was switched off, and edit_note is true because the collaborator role was asked for.
// expected_version is 0 because this person has no grant yet.
TEST(SharingCoordinator, ASaveSendsTheGrantThenReadsTheListAgain) {
  Fixture f;
  f.list("sato", json::array(), page({1}));
  f.coordinator->select(person(1));
  SharingCapabilities chosen = SharingCoordinator::defaults();
  chosen["summary_read"] = false;  // always sent as true
  chosen["transcript_read"] = true;
  f.coordinator->mutate(false, true, chosen);
  EXPECT_TRUE(f.snap().busy);
  EXPECT_TRUE(f.coordinator->mutating());
  f.executor.runUntilIdle();
  ASSERT_EQ(f.requests.size(), 3u);
  EXPECT_EQ(f.requests[2].path, "/v1/grants");
  EXPECT_EQ(f.requests[2].method, "PUT");
  json expected = {{"resource", {{"kind", "NOTE"}, {"id", kMeeting}}},
                   {"principal", {{"kind", "USER"}, {"id", person(1)}}},
                   {"role", "COLLABORATOR"},
                   {"capabilities", capabilities(true, true)},
                   {"expected_version", 0},
                   {"action", "UPSERT"}};
  EXPECT_EQ(*f.requests[2].body, expected);
  ASSERT_TRUE(f.requests[2].key);
  ASSERT_TRUE(crypto::UUID::parse(*f.requests[2].key));
  EXPECT_EQ(*f.requests[2].key, crypto::UUID::parse(*f.requests[2].key)->uppercaseString());

  f.coordinator->search("other");  // refused while saving
  EXPECT_EQ((*f.requests[1].body)["query"], "sato");
  f.answer(2, saved());
  // No time is advanced here, so the reading after a save skips the debounce. It must use the old
  // text "sato", as the search for "other" was refused during the save.
  ASSERT_EQ(f.requests.size(), 4u);  // the grants again, then the same search
  EXPECT_EQ(f.requests[3].method, "GET");
  f.answer(3, {{"grants", json::array({grant(1, "COLLABORATOR", "ACTIVE", 4)})}});
  ASSERT_EQ(f.requests.size(), 5u);
  EXPECT_EQ((*f.requests[4].body)["query"], "sato");
  f.answer(4, page({1}));
  // The result of the save stays as the final status, where a plain listing would have ended with
  // its own message. The selection is dropped, so the next save needs a new pick.
  EXPECT_EQ(f.snap().status, "共有設定を保存しました。");
  EXPECT_FALSE(f.snap().selectedID);
  EXPECT_FALSE(f.snap().busy);
  EXPECT_FALSE(f.coordinator->mutating());
  EXPECT_EQ(f.snap().people[0].grant->version, 4);
}

TEST(SharingCoordinator, ARevokeSendsTheDefaultsAndTellsWhetherAccessRemains) {
  for (bool stillAccess : {false, true}) {
    Fixture f;
    f.list("", json::array({grant(1, "COLLABORATOR", "ACTIVE", 6)}), page({1}));
    f.coordinator->select(person(1));
    f.coordinator->mutate(true, false, SharingCoordinator::defaults());
    f.executor.runUntilIdle();
    ASSERT_EQ(f.requests.size(), 3u);
    // Use this reference only before the next answer: a reply can add a request, and a growing
    // vector may move its elements.
    const json& body = *f.requests[2].body;
    EXPECT_EQ(body["action"], "REVOKE");
    EXPECT_EQ(body["role"], "VIEWER");
    // The version comes from the grant that was listed, 6 here, and not from the caller.
    EXPECT_EQ(body["expected_version"], 6);
    EXPECT_EQ(body["capabilities"], capabilities());
    f.answer(2, saved(stillAccess));
    f.answer(3, {{"grants", json::array({grant(1, "VIEWER", "REVOKED", 7)})}});
    f.answer(4, page({1}));
    EXPECT_EQ(f.snap().status,
              stillAccess ? "直接共有を解除しました。別の共有経路による権限は残っています。"
                          : "直接共有を解除しました。");
  }
  // Nothing to revoke without an active grant.
  Fixture f;
  // A grant that is present but REVOKED counts as none, so the request count stays at the two of
  // the listing.
  f.list("", json::array({grant(1, "VIEWER", "REVOKED")}), page({1}));
  f.coordinator->select(person(1));
  f.coordinator->mutate(true, false, SharingCoordinator::defaults());
  f.executor.runUntilIdle();
  EXPECT_EQ(f.requests.size(), 2u);
  EXPECT_FALSE(f.snap().busy);
}

// The first two maps have the right keys in a refused combination: audio_export on while
// audio_play is off, and edit_transcript on while transcript_read is off. The other two have six
// and eight keys. All are turned away before any flag, snapshot or request changes.
TEST(SharingCoordinator, CapabilityMapsThatBreakTheRulesAreNeverSent) {
  SharingCapabilities exportOnly = SharingCoordinator::defaults();
  exportOnly["audio_export"] = true;
  SharingCapabilities editOnly = SharingCoordinator::defaults();
  editOnly["edit_transcript"] = true;
  SharingCapabilities missing = SharingCoordinator::defaults();
  missing.erase("audio_play");
  SharingCapabilities extra = SharingCoordinator::defaults();
  extra["delete_note"] = true;
  for (const SharingCapabilities& map : {exportOnly, editOnly, missing, extra}) {
    Fixture f;
    f.list("", json::array(), page({1}));
    f.coordinator->select(person(1));
    const std::size_t before = f.published.size();
    f.coordinator->mutate(false, false, map);
    f.executor.runUntilIdle();
    EXPECT_EQ(f.requests.size(), 2u);
    EXPECT_EQ(f.published.size(), before);
    EXPECT_FALSE(f.coordinator->mutating());
  }
}

// A reply that arrives but is off shape counts as unconfirmed just like a lost connection, because
// the save may have taken effect. This covers an unexpected extra member, a version of 0 and an
// access map with six keys. The same content then goes out under the same key.
TEST(SharingCoordinator, AnUnconfirmedSaveIsRepeatedUnderItsKeyAndAChangedOneGetsANewKey) {
  json fourth = saved();
  fourth["extra"] = 1;
  json version0 = saved();
  version0["version"] = 0;
  json access6 = saved();
  access6["effective_access"].erase("audio_export");
  const std::exception_ptr transport =
      std::make_exception_ptr(std::runtime_error("connection reset"));
  for (const json& reply : {json(nullptr), fourth, version0, access6}) {
    Fixture f;
    f.list("", json::array(), page({1}));
    f.coordinator->select(person(1));
    SharingCapabilities chosen = SharingCoordinator::defaults();
    f.coordinator->mutate(false, false, chosen);
    f.executor.runUntilIdle();
    // The null entry is a marker for a transport failure and is never sent as a reply.
    if (reply.is_null())
      f.refuse(2, transport);
    else
      f.answer(2, reply);
    EXPECT_EQ(f.snap().status, "保存結果を確認できません。同じ内容で再度保存できます。");
    EXPECT_FALSE(f.snap().busy);
    EXPECT_FALSE(f.coordinator->mutating());
    f.coordinator->mutate(false, false, chosen);
    f.executor.runUntilIdle();
    ASSERT_EQ(f.requests.size(), 4u);
    EXPECT_EQ(f.requests[3].key, f.requests[2].key);
    EXPECT_EQ(canonicalJSONData(*f.requests[3].body), canonicalJSONData(*f.requests[2].body));
    // A second failure frees the flags again, so the third save can start. Only audio_play differs
    // in it, and that is enough for a new key.
    f.refuse(3, transport);
    chosen["audio_play"] = true;
    f.coordinator->mutate(false, false, chosen);
    f.executor.runUntilIdle();
    ASSERT_EQ(f.requests.size(), 5u);
    EXPECT_NE(f.requests[4].key, f.requests[2].key);
  }
}

TEST(SharingCoordinator, RefusedSavesAndConflictsSayWhatHappened) {
  struct Case {
    std::int64_t status;
    const char* text;
    bool keepsKey;
  };
  const Case cases[] = {
      // A refused save is not a search text that was too short.
      {400, "共有設定を保存できませんでした。内容を確認してください。", true},
      {422, "共有設定を保存できませんでした。内容を確認してください。", true},
      {409, "共有設定が変更されています。名前を検索し直して、最新の権限を確認してください。",
       false},
      {500, "保存結果を確認できません。同じ内容で再度保存できます。", true},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.list("", json::array(), page({1}));
    f.coordinator->select(person(1));
    f.coordinator->mutate(false, false, SharingCoordinator::defaults());
    f.executor.runUntilIdle();
    f.refuse(2, std::make_exception_ptr(HTTPFailure(c.status)));
    EXPECT_EQ(f.snap().status, c.text) << c.status;
    EXPECT_FALSE(f.coordinator->mutating());
    // A conflict empties the list, so the person must be listed and picked again before another
    // save is possible. Even with the same choices, that save gets a new key.
    if (c.status == 409) {
      EXPECT_TRUE(f.snap().people.empty());
      f.list("", json::array(), page({1}));
      f.coordinator->select(person(1));
    }
    f.coordinator->mutate(false, false, SharingCoordinator::defaults());
    f.executor.runUntilIdle();
    ASSERT_GE(f.requests.size(), 4u);
    // The repeated save is request 3 in most cases but request 5 after the conflict, which adds a
    // listing of two requests. Hence the last request is compared, not a fixed index.
    EXPECT_EQ(f.requests.back().key == f.requests[2].key, c.keepsKey) << c.status;
  }
}

// The save succeeded and only the reading after it failed, so the message must not invite saving
// again. The flags are freed here as well.
TEST(SharingCoordinator, ASavedGrantWhoseListCannotBeReadAgainSaysSo) {
  Fixture f;
  f.list("", json::array(), page({1}));
  f.coordinator->select(person(1));
  f.coordinator->mutate(false, false, SharingCoordinator::defaults());
  f.executor.runUntilIdle();
  f.answer(2, saved());
  f.refuse(3, std::make_exception_ptr(HTTPFailure(503)));
  EXPECT_EQ(f.snap().status,
            "共有設定は保存されましたが、一覧を再確認できません。検索し直してください。");
  EXPECT_FALSE(f.snap().busy);
  EXPECT_FALSE(f.coordinator->mutating());
}

TEST(SharingCoordinator, ClosingOrLosingThePanelDropsASaveAndFreesTheFlags) {
  {
    Fixture f;
    f.list("", json::array(), page({1}));
    f.coordinator->select(person(1));
    f.coordinator->mutate(false, false, SharingCoordinator::defaults());
    f.executor.runUntilIdle();
    const std::size_t before = f.published.size();
    f.coordinator->close();
    // The reply comes after close. It publishes nothing and does not start the usual reading of
    // the list.
    f.answer(2, saved());
    EXPECT_EQ(f.published.size(), before);
    EXPECT_EQ(f.requests.size(), 3u);
    EXPECT_TRUE(f.snap().people.empty());
    f.coordinator->search("x");
    f.executor.advance(1s);
    EXPECT_EQ(f.requests.size(), 3u);
  }
  {
    // The panel may not act when the reply comes, then may again: the
    // save's own flags were cleared, so it is not stuck busy.
    Fixture f;
    f.list("", json::array(), page({1}));
    f.coordinator->select(person(1));
    f.coordinator->mutate(false, false, SharingCoordinator::defaults());
    f.executor.runUntilIdle();
    f.allowed = false;
    const std::size_t before = f.published.size();
    f.answer(2, saved());
    // The flags are cleared in the snapshot without an update being published, since the panel may
    // not act at this moment. Without that clearing, the search below would be refused as if a
    // save were still running.
    EXPECT_EQ(f.published.size(), before);
    EXPECT_EQ(f.requests.size(), 3u);
    EXPECT_FALSE(f.coordinator->mutating());
    EXPECT_FALSE(f.snap().busy);
    f.allowed = true;
    f.coordinator->search("sato");
    f.executor.advance(300ms);
    EXPECT_EQ(f.requests.size(), 4u);
  }
}

// The first search is already waiting for its grants when the second replaces it. Its late answer
// must neither lead to a people query nor disturb the new search, whose own delay is still running
// at that point.
TEST(SharingCoordinator, ANewerSearchDropsTheAnswersOfTheOlderOne) {
  Fixture f;
  f.coordinator->search("sato");
  f.executor.advance(300ms);
  f.coordinator->search("suzuki");
  f.answer(0, {{"grants", json::array()}});
  EXPECT_EQ(f.requests.size(), 1u);  // the stale listing went no further
  f.executor.advance(300ms);
  ASSERT_EQ(f.requests.size(), 2u);
  f.answer(1, {{"grants", json::array()}});
  f.answer(2, page({4}));
  ASSERT_EQ(f.snap().people.size(), 1u);
  EXPECT_EQ((*f.requests[2].body)["query"], "suzuki");
}

}  // namespace sharing_coordinator_test
}  // namespace norvale
