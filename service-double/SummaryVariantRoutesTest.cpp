/*
 * Runs the variant routes over HTTP against a listening double, while reading the note and the
 * store directly to see what a request really changed. The fixture gives one user one meeting with
 * two saved variants and one unsaved. Requests go through send(), which adds the bearer token
 * registered in SetUp, and select() builds the body on top of it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "service-double/MeetingRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SoupTestClient.h"
#include "service-double/SummaryVariantRoutes.h"

namespace norvale::servicedouble {
namespace summary_variant_routes_test {

using nlohmann::json;
using testing::ClientReply;
using testing::ClientRequest;
using testing::SoupTestClient;
using testing::TestLoop;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
// Same id as the routes' own default template, though the fixture's explicit list is what the
// tests see.
constexpr const char* kStandard = "a0140000-0000-4000-8000-000000000001";
constexpr const char* kWeekly = "a0140000-0000-4000-8000-0000000000c1";
constexpr const char* kSales = "a0140000-0000-4000-8000-0000000000c2";

class SummaryVariantRoutesTest : public ::testing::Test {
 protected:
  // The order follows the dependencies: the meeting routes need the accounts, the variant routes
  // need both, and setVariants needs the id that addMeeting returns.
  void SetUp() override {
    service.listen();
    accounts = installSessionRoutes(service);
    accounts->addAccessToken("token", kUser);
    meetings = installMeetingRoutes(service, accounts);
    meetings->allowWorkspace(kUser, kWorkspace);
    store = installSummaryVariantRoutes(service, accounts, meetings);
    meeting = meetings->addMeeting(kWorkspace, kUser, "定例");
    // The standard template has revision 3 here, not the 1 of the default list, so a reply with 3
    // shows that this list was used. The sales template has no text and is therefore unsaved.
    store->setVariants(meeting,
                       {{kStandard, 3, "標準", "標準の要約"},
                        {kWeekly, 1, "週次定例", "週次の要約"},
                        {kSales, 2, "商談", std::nullopt}},
                       kStandard, true, true);
  }

  // Leaving out the body or the key sends a request without it, as the list read does.
  ClientReply send(std::string method, const std::string& path, std::optional<json> body = {},
                   std::optional<std::string> key = {}) {
    ClientRequest request{std::move(method), service.baseURL() + path, {}, {}};
    request.headers.emplace_back("Authorization", "Bearer token");
    if (key) request.headers.emplace_back("Idempotency-Key", *key);
    if (body) request.body = body->dump();
    return client.send(request);
  }

  // The caller picks the key: passing an earlier one makes the request a replay, a new one makes
  // it a fresh select.
  ClientReply select(const std::string& templateID, std::int64_t revision, std::int64_t order,
                     const std::string& key) {
    return send("POST", "/v1/meetings/" + meeting + "/summary-variants/select",
                json{{"template_id", templateID},
                     {"expected_note_revision", revision},
                     {"expected_order_version", order}},
                key);
  }

  // Declared before the service and the client because both are built from it, and so destroyed
  // after them.
  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<MeetingStore> meetings;
  std::shared_ptr<SummaryVariantStore> store;
  std::string meeting;
};

TEST_F(SummaryVariantRoutesTest, ListsTheVariantsWithTheStandardOneFirst) {
  const ClientReply reply = send("GET", "/v1/meetings/" + meeting + "/summary-variants");
  ASSERT_EQ(reply.status, 200u);
  const json body = json::parse(reply.body);
  EXPECT_EQ(body["active_template_id"], kStandard);
  ASSERT_EQ(body["items"].size(), 3u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(body["items"][0], (json{{"template_id", kStandard},
                                    {"template_revision", 3},
                                    {"name", "標準"},
                                    {"saved", true}}));
  EXPECT_EQ(body["items"][2]["saved"], false);
}

TEST_F(SummaryVariantRoutesTest, SelectWritesTheVariantOnceAndReplaysByKey) {
  // Dereferenced without a check, so the fixture's meeting must already have an ENHANCED note. The
  // numbers are read rather than fixed, which keeps the test independent of the starting revision.
  const json before = *meetings->note(meeting, "ENHANCED");
  const std::int64_t revision = before["revision"];
  const std::int64_t order = before["order_version"];
  const std::string key = "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9";

  const ClientReply first = select(kWeekly, revision, order, key);
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(json::parse(first.body), (json{{"note_revision", revision + 1}}));
  const json after = *meetings->note(meeting, "ENHANCED");
  EXPECT_EQ(after["revision"], revision + 1);
  EXPECT_EQ(after["blocks"][0]["block"]["inlines"][0]["text"], "週次の要約");
  EXPECT_EQ(store->active(meeting), std::optional<std::string>(kWeekly));

  // The same request again (its reply was lost): the first answer, no write.
  const ClientReply replay = select(kWeekly, revision, order, key);
  EXPECT_EQ(replay.status, 200u);
  EXPECT_EQ(replay.body, first.body);
  // An equal reply alone would not prove a replay; the count and the note's revision show that
  // nothing was written a second time.
  EXPECT_EQ(store->selectWrites(), 1);
  EXPECT_EQ((*meetings->note(meeting, "ENHANCED"))["revision"], revision + 1);

  // A new key against the old revision is a conflict; an unsaved template
  // has nothing to select.
  EXPECT_EQ(select(kStandard, revision, order, "1b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9").status,
            409u);
  // Uses the numbers the note has after the first select, so the 404 can only come from the
  // missing text. The 409 above is the reverse case: a saved variant with outdated numbers.
  EXPECT_EQ(select(kSales, revision + 1, order + 1, "2b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9").status,
            404u);
  EXPECT_EQ(store->selectWrites(), 1);
}

}  // namespace summary_variant_routes_test
}  // namespace norvale::servicedouble
