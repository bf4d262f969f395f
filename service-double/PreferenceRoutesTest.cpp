/*
 * Drives the AI preference routes of a listening ServiceDouble through a test client and compares
 * the replies with what the store holds. The fixture installs the session routes first, because
 * the preference routes take the accounts object those return, and gives one user the bearer
 * "token". One test follows a read, a save and a repeat of that save; the other runs a table of
 * refusals against one store and checks that none of them changed it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service-double/PreferenceRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SoupTestClient.h"

namespace norvale::servicedouble {
namespace {

using nlohmann::json;
using testing::ClientReply;
using testing::ClientRequest;
using testing::SoupTestClient;

constexpr const char* kPrefUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kPrefWorkspace = "00000000-0000-4000-8000-00000000b001";
constexpr const char* kPrefKey = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class PreferenceRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.listen();
    auto accounts = installSessionRoutes(service);
    accounts->addAccessToken("token", kPrefUser);
    store = installPreferenceRoutes(service, accounts);
  }

  // The defaults describe a signed-in request without body or key. An empty token leaves the
  // Authorization header out altogether, which is how the table expresses a caller without a
  // bearer.
  ClientReply send(std::string method, std::string query, std::optional<json> body = {},
                   std::optional<std::string> key = {}, std::string token = "token") {
    ClientRequest request{
        std::move(method), service.baseURL() + "/v1/users/me/ai-preferences" + query, {}, {}};
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (key) request.headers.emplace_back("Idempotency-Key", *key);
    if (body) request.body = body->dump();
    return client.send(request);
  }

  // Builds a body with exactly the four PATCH keys. A braced glossary argument such as {"a", "a"}
  // becomes a JSON array of two strings, since nlohmann makes an object only when every element is
  // itself a pair that starts with a string.
  static json change(std::int64_t expected, std::string asr, json glossary = json::array()) {
    return {{"expected_version", expected},
            {"asr_language", std::move(asr)},
            {"summary_language", "auto"},
            {"personal_glossary", std::move(glossary)}};
  }

  const std::string query = std::string("?workspace_id=") + kPrefWorkspace;
  // Must stay above the service and the client: both are built from the loop, and members are
  // destroyed in reverse order, so it outlives them.
  testing::TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  std::shared_ptr<AIPreferenceStore> store;
};

TEST_F(PreferenceRoutesTest, ReadsTheEightKeysAndSavesANewVersion) {
  store->setWorkspaceGlossary(kPrefWorkspace, {"議事録"}, true);
  ClientReply read = send("GET", query);
  ASSERT_EQ(read.status, 200);
  // Compares the whole object, so an additional or absent key fails too. The single
  // setWorkspaceGlossary call accounts for workspace_version 1, while the user's own version is
  // still 0.
  EXPECT_EQ(json::parse(read.body), json({{"workspace_id", kPrefWorkspace},
                                          {"version", 0},
                                          {"workspace_version", 1},
                                          {"asr_language", "ja"},
                                          {"summary_language", "ja"},
                                          {"personal_glossary", json::array()},
                                          {"workspace_glossary", {"議事録"}},
                                          {"can_edit_workspace_glossary", true}}));
  ClientReply saved = send("PATCH", query, change(0, "multi", {"Norvale"}), kPrefKey);
  ASSERT_EQ(saved.status, 200);
  json reply = json::parse(saved.body);
  EXPECT_EQ(reply["version"], 1);
  EXPECT_EQ(reply["asr_language"], "multi");
  EXPECT_EQ(reply["personal_glossary"], json({"Norvale"}));
  EXPECT_EQ(reply.size(), 8u);
  // The same key and body replay the reply without a second change.
  ClientReply replayed = send("PATCH", query, change(0, "multi", {"Norvale"}), kPrefKey);
  // A PATCH carried out twice would meet stored version 1 with expected_version 0 and be a
  // conflict, so status 200 shows that the reply was replayed.
  EXPECT_EQ(replayed.status, 200);
  EXPECT_EQ(json::parse(replayed.body), reply);
  EXPECT_EQ(store->versionOf(kPrefUser, kPrefWorkspace), 1);
  EXPECT_EQ(json::parse(send("GET", query).body)["asr_language"], "multi");
}

TEST_F(PreferenceRoutesTest, RefusesWhatTheServiceRefuses) {
  struct Case {
    const char* name;
    std::string method;
    std::string query;
    std::optional<json> body;
    std::optional<std::string> key;
    std::string token;
    int status;
    const char* code;
  };
  const std::string q = query;
  // Four valid fields plus a fifth, so the surplus key is the sole reason for the refusal.
  auto withExtraKey = [] {
    json body = change(0, "ja");
    body["x"] = 1;
    return body;
  }();
  // The order matters: the last case reuses the key of "stale version" with a different body. The
  // other bodies expect version 0, which stays current because no case before them saves anything.
  std::vector<Case> cases = {
      {"no bearer", "GET", q, {}, {}, "", 401, "UNAUTHENTICATED"},
      {"no workspace", "GET", "", {}, {}, "token", 400, "INVALID_REQUEST"},
      {"upper-case workspace",
       "GET",
       "?workspace_id=00000000-0000-4000-8000-00000000B001",
       {},
       {},
       "token",
       400,
       "INVALID_REQUEST"},
      {"no key", "PATCH", q, change(0, "ja"), {}, "token", 400, "INVALID_REQUEST"},
      {"stale version", "PATCH", q, change(3, "ja"), "00000000-0000-4000-8000-000000000001",
       "token", 409, "VERSION_CONFLICT"},
      {"unknown language", "PATCH", q, change(0, "fr"), "00000000-0000-4000-8000-000000000002",
       "token", 400, "INVALID_REQUEST"},
      {"extra key", "PATCH", q, withExtraKey, "00000000-0000-4000-8000-000000000003", "token", 400,
       "INVALID_REQUEST"},
      {"repeated entry", "PATCH", q, change(0, "ja", {"a", "a"}),
       "00000000-0000-4000-8000-000000000004", "token", 422, "INVALID_GLOSSARY"},
      {"padded entry", "PATCH", q, change(0, "ja", {" a"}), "00000000-0000-4000-8000-000000000005",
       "token", 422, "INVALID_GLOSSARY"},
      {"key reused with another body", "PATCH", q, change(0, "en"),
       "00000000-0000-4000-8000-000000000001", "token", 409, "IDEMPOTENCY_CONFLICT"},
  };
  for (const Case& c : cases) {
    ClientReply reply = send(c.method, c.query, c.body, c.key, c.token);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // A reply without "code" yields an empty string and a failed comparison that names the case,
    // not an exception.
    EXPECT_EQ(json::parse(reply.body).value("code", ""), c.code) << c.name;
  }
  EXPECT_EQ(store->versionOf(kPrefUser, kPrefWorkspace), 0);
}

}  // namespace
}  // namespace norvale::servicedouble
