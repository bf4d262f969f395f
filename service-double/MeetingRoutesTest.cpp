/*
 * Drives the meeting and note endpoints through real HTTP requests and checks statuses, error
 * codes, bodies and stored state. The fixture starts a service double, installs the session routes
 * and then the meeting routes, and keeps the store so that tests can seed, share or refuse a
 * meeting behind the endpoints' back. Requests go through send(), and the block builders above the
 * fixture make the JSON for note saves. Version numbers carry over from step to step inside a
 * test, so the order of its requests matters and a new write in the middle shifts the numbers
 * expected after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SoupTestClient.h"

namespace norvale::servicedouble {
namespace {

using nlohmann::json;
using testing::ClientReply;
using testing::ClientRequest;
using testing::SoupTestClient;
using testing::TestLoop;

// Author of the meetings made here, and the user that SetUp() lets into the workspace.
constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
// Has a live token but no rights on a meeting until a test calls setAccess().
constexpr const char* kOtherUser = "00000000-0000-4000-8000-00000000a002";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
// Block ids are picked by the writer of an INSERT, so fixed ones let later operations name the
// same block.
constexpr const char* kBlockA = "a1a1a1a1-0000-4000-8000-000000000001";
constexpr const char* kBlockB = "b2b2b2b2-0000-4000-8000-000000000002";

// Builds a complete block: the keys a paragraph has no use for are present as null, and the text
// sits in a single inline without marks or link.
json paragraph(const std::string& id, const std::string& text) {
  return {{"id", id},
          {"parent_id", nullptr},
          {"kind", "PARAGRAPH"},
          {"level", nullptr},
          {"checked", nullptr},
          {"inlines", json::array({{{"text", text}, {"marks", json::array()}, {"href", nullptr}}})},
          {"image_attachment_id", nullptr}};
}

// `base` is the block version the writer last saw, 0 for an INSERT because the block does not
// exist yet. DELETE and MOVE pass a null `block`. `after` names the block to stand behind; the
// first INSERT into an empty note leaves it null.
json operation(const char* id, int base, const char* action, json block, json after = nullptr) {
  return {{"block_id", id},
          {"base_block_version", base},
          {"action", action},
          {"block", std::move(block)},
          {"after_block_id", std::move(after)}};
}

// Wraps operations with the note's revision and order version as the writer last read them; an
// accepted save moves the revision on by one, however many operations it holds.
json save(int revision, int order, json operations) {
  return {{"base_revision", revision},
          {"base_order_version", order},
          {"block_operations", std::move(operations)}};
}

// GoogleTest builds a new fixture for each test, so meetings, rights and remembered idempotency
// keys do not leak from one test to another.
class MeetingRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because send() builds its addresses from baseURL().
    service.listen();
    accounts = installSessionRoutes(service);
    accounts->addAccessToken("token", kUser);
    accounts->addAccessToken("other-token", kOtherUser);
    // Takes the accounts created above, since the meeting routes look up bearers there; the two
    // tokens map to the two users.
    store = installMeetingRoutes(service, accounts);
    store->allowWorkspace(kUser, kWorkspace);
  }

  // An empty `token` sends no Authorization header at all, which is how a request without a
  // session is made. Passing {} for `body` or `key` means absent, not an empty JSON object or an
  // empty key.
  ClientReply send(std::string method, const std::string& path, std::optional<json> body = {},
                   std::optional<std::string> key = {}, std::string token = "token") {
    ClientRequest request{std::move(method), service.baseURL() + path, {}, {}};
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (key) request.headers.emplace_back("Idempotency-Key", *key);
    if (body) request.body = body->dump();
    return client.send(request);
  }

  static json parsed(const ClientReply& reply) { return json::parse(reply.body); }
  // Gives "" when an object has no "code", so a comparison fails readably; a body that is not JSON
  // throws and fails the test.
  static std::string code(const ClientReply& reply) {
    return json::parse(reply.body).value("code", "");
  }

  // The idempotency key is fixed, so a second call in the same test would replay the first reply
  // and return the same id. A test that needs several meetings adds them with store->addMeeting().
  std::string createMeeting() {
    const ClientReply reply =
        send("POST", "/v1/meetings", json{{"workspace_id", kWorkspace}, {"title", "定例"}},
             "7c9e6679-7425-40de-944b-e07fc1f90ae7");
    // A refused creation has no "id", so at() throws here and the test stops early.
    return parsed(reply).at("id");
  }

  // Declared before the service and the client because both are built on it; members are destroyed
  // in reverse order, so the loop outlives them.
  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<MeetingStore> store;
};

TEST_F(MeetingRoutesTest, CreationReplaysItsKeyAndNeverMakesASecondNote) {
  const json body = {{"workspace_id", kWorkspace}, {"title", "定例"}};
  const ClientReply first = send("POST", "/v1/meetings", body, "k-1");
  ASSERT_EQ(first.status, 200u) << first.body;
  const json meeting = parsed(first);
  EXPECT_EQ(meeting.size(), 20u);
  EXPECT_EQ(meeting.at("version"), 1);
  EXPECT_EQ(meeting.at("workspace_id"), kWorkspace);
  EXPECT_EQ(meeting.at("can_manage"), true);
  EXPECT_EQ(meeting.at("author").at("user_id"), kUser);
  // Same key and same bytes: the stored reply must come back byte for byte, and the count below
  // shows that no second meeting was made.
  const ClientReply again = send("POST", "/v1/meetings", body, "k-1");
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(store->createCount(), 1);
  const std::string id = meeting.at("id");
  for (const char* kind : {"RAW", "ENHANCED"}) {
    const json note = parsed(send("GET", "/v1/meetings/" + id + "/notes/" + kind));
    EXPECT_EQ(note.at("revision"), 0);
    // A new note is well formed but has no content, so it does not count as meaningful.
    EXPECT_FALSE(CanonicalNoteContent::meaningful(note, id, kind));
  }
}

TEST_F(MeetingRoutesTest, CreationRefusals) {
  // The requests in this test use different keys, so no refusal can be the replay of another.
  EXPECT_EQ(send("POST", "/v1/meetings", json{{"workspace_id", kWorkspace}, {"title", ""}}, "k", "")
                .status,
            401u);
  // Names a workspace that SetUp() did not allow for this user.
  const ClientReply foreign =
      send("POST", "/v1/meetings",
           json{{"workspace_id", "00000000-0000-4000-8000-00000000b009"}, {"title", ""}}, "k2");
  EXPECT_EQ(foreign.status, 403u);
  EXPECT_EQ(code(foreign), "EDIT_FORBIDDEN");
  EXPECT_EQ(send("POST", "/v1/meetings",
                 json{{"workspace_id", kWorkspace}, {"title", ""}, {"extra", 1}}, "k3")
                .status,
            400u);
  EXPECT_EQ(store->createCount(), 0);
}

TEST_F(MeetingRoutesTest, ReadsAreByExactIDAndRights) {
  const std::string id = createMeeting();
  const ClientReply read = send("GET", "/v1/meetings/" + id);
  ASSERT_EQ(read.status, 200u);
  EXPECT_EQ(parsed(read).size(), 20u);
  std::string upper = id;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(send("GET", "/v1/meetings/" + upper).status, 404u);
  // Without rights the meeting looks as if it did not exist: 404, not 403.
  EXPECT_EQ(send("GET", "/v1/meetings/" + id, {}, {}, "other-token").status, 404u);
  // Now the same user can read the record, and the rights shown are the ones set here rather than
  // the author's.
  store->setAccess(id, kOtherUser, json{{"edit_note", false}, {"raw_read", true}}, false);
  const json shared = parsed(send("GET", "/v1/meetings/" + id, {}, {}, "other-token"));
  EXPECT_EQ(shared.at("can_manage"), false);
  EXPECT_EQ(shared.at("effective_access").at("edit_note"), false);
  // Denial goes before rights: the request below is the author's own and is still refused, with
  // the status and code given here.
  store->deny(id, 403, "EDIT_FORBIDDEN");
  const ClientReply denied = send("GET", "/v1/meetings/" + id + "/notes/RAW");
  EXPECT_EQ(denied.status, 403u);
  EXPECT_EQ(code(denied), "EDIT_FORBIDDEN");
}

TEST_F(MeetingRoutesTest, TitleWritesNeedTheCurrentVersion) {
  const std::string id = createMeeting();
  const ClientReply renamed = send("PATCH", "/v1/meetings/" + id,
                                   json{{"expected_version", 1}, {"title", "週次定例"}}, "t-1");
  ASSERT_EQ(renamed.status, 200u);
  EXPECT_EQ(parsed(renamed).at("version"), 2);
  EXPECT_EQ(parsed(renamed).at("title"), "週次定例");
  // The rename moved the version from 1 to 2, so expecting 1 is stale. A new key keeps this from
  // being answered as a replay.
  const ClientReply stale =
      send("PATCH", "/v1/meetings/" + id, json{{"expected_version", 1}, {"title", "別名"}}, "t-2");
  EXPECT_EQ(stale.status, 409u);
  EXPECT_EQ(code(stale), "MEETING_VERSION_CONFLICT");
  // The version sent next is the current 2, so the refusal comes from the rights: "edit_note"
  // alone does not allow a rename when "can_manage" is false.
  store->setAccess(id, kOtherUser, json{{"edit_note", true}}, false);
  EXPECT_EQ(send("PATCH", "/v1/meetings/" + id, json{{"expected_version", 2}, {"title", "x"}},
                 "t-3", "other-token")
                .status,
            403u);
}

TEST_F(MeetingRoutesTest, MetadataSavesCheckShapeVersionAndKeyBytes) {
  const std::string id = createMeeting();
  const std::string path = "/v1/meetings/" + id;
  // The six-key form of the save. The two-key title form and the five-key form without
  // "self_attended" are accepted too.
  const json full = {{"expected_version", 1},
                     {"title", "定例"},
                     {"occurred_at", "2026-03-04T10:00:00+09:00"},
                     {"timezone", "Asia/Tokyo"},
                     {"participant_labels", {"佐藤", "Tanaka"}},
                     {"self_attended", true}};
  // One way to spoil a valid body, with the status it must get.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    unsigned status;
  };
  // Wrong key sets and a version of the wrong type are 400; a right shape with an unacceptable
  // value is 422.
  const Case refusals[] = {
      {"a seventh key", [](json& b) { b["extra"] = 1; }, 400},
      {"four keys", [](json& b) { b.erase("timezone"), b.erase("self_attended"); }, 400},
      {"version as text", [](json& b) { b["expected_version"] = "1"; }, 400},
      {"unknown zone", [](json& b) { b["timezone"] = "Mars/Base"; }, 422},
      {"date without zone", [](json& b) { b["occurred_at"] = "2026-03-04T10:00:00"; }, 422},
      {"empty label", [](json& b) { b["participant_labels"] = {""}; }, 422},
      {"self_attended 1", [](json& b) { b["self_attended"] = 1; }, 422},
  };
  int key = 0;
  for (const Case& c : refusals) {
    // Starts from a fresh copy so that spoiled fields do not pile up from case to case.
    json body = full;
    c.change(body);
    EXPECT_EQ(send("PATCH", path, body, "M-" + std::to_string(++key)).status, c.status) << c.name;
  }
  // Still expects version 1, so its success also shows that none of the refusals above changed the
  // record.
  const ClientReply saved = send("PATCH", path, full, "META-1");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_EQ(parsed(saved).at("version"), 2);
  EXPECT_EQ(parsed(saved).at("participant_labels"), full["participant_labels"]);
  EXPECT_EQ(parsed(saved).at("self_attended"), true);
  // The same key with the same bytes replays; with other bytes it is refused.
  EXPECT_EQ(send("PATCH", path, full, "META-1").body, saved.body);
  json other = full;
  other["title"] = "別";
  EXPECT_EQ(send("PATCH", path, other, "META-1").status, 409u);

  // The attendees-only form keeps self_attended; a stale version conflicts.
  json attendees = full;
  // Removing one key leaves five. "self_attended" was saved as true before and must still be true
  // afterwards.
  attendees.erase("self_attended");
  attendees["expected_version"] = 2;
  attendees["participant_labels"] = {"鈴木"};
  attendees["occurred_at"] = nullptr;
  const ClientReply second = send("PATCH", path, attendees, "META-2");
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_EQ(parsed(second).at("version"), 3);
  EXPECT_EQ(parsed(second).at("self_attended"), true);
  EXPECT_TRUE(parsed(second).at("occurred_at").is_null());
  // Same body under a new key: it is judged afresh, and its expected version 2 no longer matches
  // the stored 3.
  const ClientReply stale = send("PATCH", path, attendees, "META-3");
  EXPECT_EQ(stale.status, 409u);
  EXPECT_EQ(code(stale), "MEETING_VERSION_CONFLICT");
}

TEST_F(MeetingRoutesTest, BlockOperationsApplyAllOrNothing) {
  const std::string id = createMeeting();
  const std::string path = "/v1/meetings/" + id + "/notes/RAW";
  // Operations apply in order within a save: the second insert stands behind kBlockA, which the
  // first has just added. Two inserts still raise the revision and the order version by one each,
  // from 0 to 1.
  const ClientReply inserted = send(
      "PATCH", path,
      save(0, 0,
           json::array({operation(kBlockA, 0, "INSERT", paragraph(kBlockA, "一行目")),
                        operation(kBlockB, 0, "INSERT", paragraph(kBlockB, "二行目"), kBlockA)})),
      "e-1");
  ASSERT_EQ(inserted.status, 200u) << inserted.body;
  json note = parsed(inserted);
  EXPECT_EQ(note.at("revision"), 1);
  EXPECT_EQ(note.at("order_version"), 1);
  EXPECT_EQ(note.at("blocks")[1].at("block").at("id"), kBlockB);
  EXPECT_TRUE(CanonicalNoteContent::meaningful(note, id, "RAW"));

  // A valid update followed by a stale one: neither lands.
  const ClientReply conflict =
      send("PATCH", path,
           save(1, 1,
                json::array({operation(kBlockA, 1, "UPDATE", paragraph(kBlockA, "変更")),
                             operation(kBlockB, 2, "UPDATE", paragraph(kBlockB, "古い"))})),
           "e-2");
  // kBlockB is at version 1 after its insert, so a base of 2 does not match. The first operation
  // was valid by itself, and the unchanged revision read from the store shows that it was dropped
  // as well.
  EXPECT_EQ(conflict.status, 409u);
  EXPECT_EQ(code(conflict), "EDIT_CONFLICT");
  EXPECT_EQ(store->note(id, "RAW")->at("revision"), 1);

  // An update keeps the order version; a move raises it.
  note = parsed(
      send("PATCH", path,
           save(1, 1, json::array({operation(kBlockA, 1, "UPDATE", paragraph(kBlockA, "変更"))})),
           "e-3"));
  // The revision goes from 1 to 2 and kBlockA from version 1 to 2, while the order version stays
  // at 1 because no block changed place.
  EXPECT_EQ(note.at("revision"), 2);
  EXPECT_EQ(note.at("order_version"), 1);
  EXPECT_EQ(note.at("blocks")[0].at("version"), 2);
  note = parsed(send("PATCH", path,
                     save(2, 1, json::array({operation(kBlockA, 2, "MOVE", nullptr, kBlockB)})),
                     "e-4"));
  // Moving kBlockA behind kBlockB turns A, B into B, A, and the order version goes from 1 to 2.
  EXPECT_EQ(note.at("order_version"), 2);
  EXPECT_EQ(note.at("blocks")[1].at("block").at("id"), kBlockA);

  // A base ahead of the note, a malformed operation, a block the note rules
  // refuse: all 400.
  EXPECT_EQ(send("PATCH", path, save(9, 2, json::array({operation(kBlockA, 3, "DELETE", nullptr)})),
                 "e-5")
                .status,
            400u);
  EXPECT_EQ(
      send("PATCH", path, save(3, 2, json::array({json{{"block_id", kBlockA}}})), "e-6").status,
      400u);
  // Complete in shape but of a kind the note rules do not accept, so the refusal is about the
  // block's content.
  json badBlock = paragraph(kBlockA, "x");
  badBlock["kind"] = "TABLE";
  EXPECT_EQ(send("PATCH", path,
                 save(3, 2, json::array({operation(kBlockA, 3, "UPDATE", badBlock)})), "e-7")
                .status,
            400u);

  // A keyed repeat replays; the same key with other bytes is refused.
  const json repeat = save(3, 2, json::array({operation(kBlockB, 1, "DELETE", nullptr)}));
  // The move left kBlockB at version 1, so that is still its base. The note is at revision 3, and
  // this delete brings it to 4.
  const ClientReply deleted = send("PATCH", path, repeat, "e-8");
  ASSERT_EQ(deleted.status, 200u);
  EXPECT_EQ(send("PATCH", path, repeat, "e-8").body, deleted.body);
  // 4 and not 5: the repeat returned the stored reply without applying the delete again.
  EXPECT_EQ(store->note(id, "RAW")->at("revision"), 4);
  EXPECT_EQ(send("PATCH", path, save(4, 3, json::array({operation(kBlockA, 3, "DELETE", nullptr)})),
                 "e-8")
                .status,
            409u);
}

TEST_F(MeetingRoutesTest, WritesNeedTheEditRight) {
  const std::string id = createMeeting();
  // Giving this user an access entry makes the meeting known to them, so the write is refused with
  // 403 and not with the 404 of a user without rights.
  store->setAccess(id, kOtherUser, json{{"edit_note", false}}, false);
  const ClientReply refused =
      send("PATCH", "/v1/meetings/" + id + "/notes/RAW",
           save(0, 0, json::array({operation(kBlockA, 0, "INSERT", paragraph(kBlockA, "x"))})),
           "w-1", "other-token");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(code(refused), "EDIT_FORBIDDEN");
}

TEST_F(MeetingRoutesTest, RemoteChangesAndLargeNotes) {
  const std::string id = createMeeting();
  // The note is empty, so this first change adds a paragraph; the second one finds that block and
  // raises its version to 2.
  store->bumpNote(id, "ENHANCED");
  json note = *store->note(id, "ENHANCED");
  EXPECT_EQ(note.at("revision"), 1);
  EXPECT_TRUE(CanonicalNoteContent::meaningful(note, id, "ENHANCED"));
  store->bumpNote(id, "ENHANCED");
  // note() returns a copy, so the note has to be read again to see the second change.
  note = *store->note(id, "ENHANCED");
  EXPECT_EQ(note.at("revision"), 2);
  EXPECT_EQ(note.at("blocks")[0].at("version"), 2);

  const json large = MeetingStore::largeNote(id, "RAW", 1000);
  EXPECT_TRUE(CanonicalNoteContent::meaningful(large, id, "RAW"));
  // Size of the serialized UTF-8 text: 1,000 paragraphs of about 2 KiB give roughly 2,048,000
  // bytes, and the upper bound leaves some 350 bytes per block for ids and keys.
  const std::size_t bytes = large.dump().size();
  EXPECT_GT(bytes, 2'000'000u);
  EXPECT_LT(bytes, 2'400'000u);
}

// The list is read page after page from one walk of the store; every kind
// of change must show in the next page read.
TEST_F(MeetingRoutesTest, AListShowsEveryChangeMadeBetweenItsReads) {
  const std::string listPath = std::string("/v1/meetings?workspace_id=") + kWorkspace +
                               "&view=ALL&scope_kind=WORKSPACE&limit=50";
  // Sends a new request on each call, so the result reflects the store at that moment.
  const auto listedTitles = [&] {
    std::vector<std::string> titles;
    const json page = parsed(send("GET", listPath));
    for (const json& item : page["items"]) titles.push_back(item["title"]);
    return titles;
  };
  const std::string first = store->addMeeting(kWorkspace, kUser, "一");
  const std::string second = store->addMeeting(kWorkspace, kUser, "二");
  // A read before the first change, so that a list kept from an earlier walk would already be
  // there to go stale.
  ASSERT_EQ(listedTitles().size(), 2u);

  // `listed` is the total expected after the change, not the difference it makes.
  struct Change {
    const char* name;
    std::function<void()> make;
    std::size_t listed;
  };
  // The changes build on each other and their order matters: from 2 listed, adding gives 3,
  // trashing `first` 2, denying `second` 1, making `first` active again 2, and creating one more
  // 3.
  const std::vector<Change> changes = {
      {"a meeting added", [&] { store->addMeeting(kWorkspace, kUser, "三"); }, 3},
      {"one trashed by request",
       [&] {
         // Reads the current version because the lifecycle request must carry it.
         const json record = parsed(send("GET", "/v1/meetings/" + first));
         // A failed ASSERT leaves just this lambda, so the loop below goes on to compare the list
         // and reports that too.
         ASSERT_EQ(send("POST", "/v1/meetings/" + first + "/lifecycle",
                        json{{"action", "TRASH"},
                             {"expected_version", record["version"]},
                             {"confirmation_token", nullptr}},
                        "a1a1a1a1-0000-4000-8000-00000000aaaa")
                       .status,
                   200u);
       },
       2},
      {"one denied", [&] { store->deny(second, 403, "FORBIDDEN"); }, 1},
      {"fields set",
       [&] {
         // Undoes the trashing directly in the record, without a request, so this way of changing
         // the store must refresh the list as well.
         store->setRecordFields(first, {{"lifecycle", "ACTIVE"}});
       },
       2},
      {"created by request", [&] { createMeeting(); }, 3},
  };
  for (const Change& change : changes) {
    // Adds the change's name to failure messages, as the checks share one source line.
    SCOPED_TRACE(change.name);
    change.make();
    EXPECT_EQ(listedTitles().size(), change.listed);
  }
}

}  // namespace
}  // namespace norvale::servicedouble
