/*
 * Drives the retained audio endpoints with real requests against a running ServiceDouble and
 * checks both the replies and what the RetainedChunkStore holds afterwards. The fixture creates
 * one meeting with one live capture session, and upload headers are filled from the reply that
 * created it. One test sends a good chunk and then a table of variations to the live session. The
 * other ends the session and brings audio in through recoveries. Both finish by reading the
 * ledger, because a refused upload must leave no chunk behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto/Sha256.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/RetainedChunkRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SoupTestClient.h"

namespace norvale::servicedouble::retained_chunk_routes_test {

using nlohmann::json;
using testing::ClientReply;
using testing::ClientRequest;
using testing::SoupTestClient;
using testing::TestLoop;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a201";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b201";
constexpr const char* kDevice = "00000000-0000-4000-8000-00000000d201";
constexpr const char* kSegment = "00000000-0000-4000-8000-00000000e201";

// Shifts ASCII a to z down by 32 ('a' is 97, 'A' is 65) and leaves digits and hyphens alone, so a
// UUID keeps its shape. The live chunk key needs the session id in this form.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

class RetainedChunkRoutesTest : public ::testing::Test {
 protected:
  // The stores build on each other: accounts go into the meeting routes, both go into the capture
  // routes, and the chunk routes need the capture store. The token has to be known before the
  // first send, which already carries it.
  void SetUp() override {
    service.listen();
    accounts = installSessionRoutes(service);
    accounts->addAccessToken("token", kUser);
    meetings = installMeetingRoutes(service, accounts);
    captures = installCaptureRoutes(service, accounts, meetings);
    chunks = installRetainedChunkRoutes(service, accounts, captures);
    const std::string meeting = meetings->addMeeting(kWorkspace, kUser, "定例");
    const ClientReply created = send("POST", "/v1/meetings/" + meeting + "/capture-sessions",
                                     json({{"expected_meeting_version", 1},
                                           {"device_id", kDevice},
                                           {"client_mono_origin_ns", "123"},
                                           {"sources", {"MIC"}}})
                                         .dump(),
                                     {{"Idempotency-Key", "k-create"}});
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
    // session or sid.
    ASSERT_EQ(created.status, 201u) << created.body;
    session = json::parse(created.body);
    sid = session["id"];
  }

  ClientReply send(const std::string& method, const std::string& path, std::string body,
                   std::vector<std::pair<std::string, std::string>> headers,
                   bool authorised = true) {
    ClientRequest request{method, service.baseURL() + path, {}, {}};
    if (authorised) request.headers.emplace_back("Authorization", "Bearer token");
    for (auto& header : headers) request.headers.push_back(std::move(header));
    request.body = std::move(body);
    return client.send(request);
  }
  // The eight headers of a good upload of `pcm` as chunk `seq`.
  std::map<std::string, std::string> chunkHeaders(const std::string& pcm) {
    // Digest and sample count are derived from the given bytes, so a caller who wants one wrong
    // header edits just that one. At two bytes a sample, 4800 bytes give a count of 2400; an odd
    // 4799 rounds down to 2399.
    return {{"X-Content-SHA256", crypto::sha256Hex(std::string_view(pcm))},
            {"X-Source", "MIC"},
            {"X-Segment-Id", kSegment},
            {"X-First-Sample", "0"},
            {"X-Sample-Count", std::to_string(pcm.size() / 2)},
            {"X-Mono-Start-Ns", "1000"},
            {"X-Capture-Generation", std::to_string(session["capture_generation"].get<int>())},
            {"X-Lease-Version", std::to_string(session["lease_version"].get<int>())}};
  }
  ClientReply putChunk(std::uint64_t seq, const std::string& pcm,
                       std::map<std::string, std::string> headers, std::string key,
                       bool authorised = true) {
    std::vector<std::pair<std::string, std::string>> list(headers.begin(), headers.end());
    // The key travels beside the eight chunk headers and is passed separately, so a test can spoil
    // the key without touching the headers.
    list.emplace_back("Idempotency-Key", key);
    return send("PUT", "/v1/capture-sessions/" + sid + "/chunks/" + std::to_string(seq), pcm, list,
                authorised);
  }
  std::string chunkKey(std::uint64_t seq) {
    return "chunk-" + upper(sid) + "-" + std::to_string(seq);
  }
  static std::string code(const ClientReply& reply) {
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
    // object, and the result is an empty string. A test then fails on the comparison instead of on
    // a throw.
    const json body = json::parse(reply.body, nullptr, false);
    return body.is_object() ? body.value("code", "") : "";
  }

  // Members are built in this order and destroyed in reverse: the service takes its context from
  // the loop and the client runs on it, so the loop must come first and outlive both.
  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<MeetingStore> meetings;
  std::shared_ptr<CaptureStore> captures;
  std::shared_ptr<RetainedChunkStore> chunks;
  // The creation reply as it was received. It is not refreshed later, so chunkHeaders keeps
  // sending the generation and lease version of that moment.
  json session;
  std::string sid;
};

TEST_F(RetainedChunkRoutesTest, ALiveChunkIsHeldOnceUnderItsHeadersAndKey) {
  const std::string pcm(4800, '\x07');
  const ClientReply first = putChunk(0, pcm, chunkHeaders(pcm), chunkKey(0));
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(json::parse(first.body), json({{"session_id", sid},
                                           {"seq", 0},
                                           {"durable", true},
                                           {"sha256", crypto::sha256Hex(std::string_view(pcm))}}));

  using Headers = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    // Works as a switch: 0 aims at the chunk already held, and any other value is replaced in the
    // loop by an unused seq.
    std::uint64_t seq;
    std::string pcm;
    // Runs on headers that already match the row's bytes, so a row differs from a good upload just
    // by what its edit, key, length or bearer changes. That ties the expected refusal to one
    // cause.
    std::function<void(Headers&)> edit;
    std::string key;  // empty: the chunk's own; else with the session in lower case
    bool authorised;
    unsigned status;
    std::string code;
  };
  const auto keep = [](Headers&) {};
  const std::vector<Case> cases = {
      {"the same bytes again", 0, pcm, keep, "", true, 200, ""},
      {"other bytes under the same key", 0, std::string(4800, '\x08'), keep, "", true, 409,
       "IDEMPOTENCY_CONFLICT"},
      {"no bearer", 1, pcm, keep, "", false, 401, "UNAUTHENTICATED"},
      {"key with a lower-case session", 1, pcm, keep, "lower", true, 400, "INVALID_REQUEST"},
      {"digest of other bytes", 1, pcm,
       [](Headers& h) { h["X-Content-SHA256"] = std::string(64, 'a'); }, "", true, 400,
       "INVALID_REQUEST"},
      {"odd length", 1, std::string(4799, '\x07'), keep, "", true, 400, "INVALID_REQUEST"},
      {"longer than 240000 bytes", 1, std::string(240002, '\x07'), keep, "", true, 400,
       "INVALID_REQUEST"},
      {"sample count of other bytes", 1, pcm, [](Headers& h) { h["X-Sample-Count"] = "1"; }, "",
       true, 400, "INVALID_REQUEST"},
      {"a header missing", 1, pcm, [](Headers& h) { h.erase("X-Mono-Start-Ns"); }, "", true, 400,
       "INVALID_REQUEST"},
      {"a ninth header", 1, pcm, [](Headers& h) { h["X-Extra"] = "1"; }, "", true, 400,
       "INVALID_REQUEST"},
      {"another capture generation", 1, pcm, [](Headers& h) { h["X-Capture-Generation"] = "7"; },
       "", true, 409, "CAPTURE_GENERATION_CONFLICT"},
      // A renewal that reached the service first.
      {"a lease version since renewed", 1, pcm, [](Headers& h) { h["X-Lease-Version"] = "0"; }, "",
       true, 409, "CAPTURE_GENERATION_CONFLICT"},
  };
  // Each refusal under a seq (so a path and key) of its own: the double
  // replays a stored reply for a repeated key.
  std::uint64_t fresh = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headers headers = chunkHeaders(c.pcm);
    c.edit(headers);
    // Rows with seq 0 keep the path and key of the first upload and so test repetition. The others
    // count up from 1, so no row can be answered with the stored reply of the one before.
    const std::uint64_t seq = c.seq == 0 ? 0 : fresh++;
    const std::string key =
        c.key.empty() ? chunkKey(seq) : "chunk-" + sid + "-" + std::to_string(seq);
    const ClientReply reply = putChunk(seq, c.pcm, headers, key, c.authorised);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (!c.code.empty()) EXPECT_EQ(code(reply), c.code);
  }
  // One entry after the whole table shows that the repeat added no second copy and that the
  // refused seqs were not kept. The body is still the first upload's, not the 0x08 bytes sent
  // under the same key.
  const auto ledger = chunks->ledger(sid);
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger.at(0).body, pcm);
  EXPECT_FALSE(ledger.at(0).recovered);
}

// The steps depend on each other: seq 0 must be uploaded while the session is live, since later it
// serves as the chunk that a recovery replays and conflicts with.
TEST_F(RetainedChunkRoutesTest, AnEndedSessionTakesItsAudioThroughARecovery) {
  const std::string held(4800, '\x01');
  ASSERT_EQ(putChunk(0, held, chunkHeaders(held), chunkKey(0)).status, 200u);
  const std::string late(2400, '\x02');
  const auto announce = [&](std::uint64_t seq, const std::string& pcm) {
    // The end time follows from the length at 24000 samples a second. For 4800 bytes that is 2400
    // samples or 100000000 ns, so the end is 200000000; for 2400 bytes it is 150000000. Seq 1
    // starts at sample 2400, right after the samples of seq 0.
    return json({{"seq", seq},
                 {"sha256", crypto::sha256Hex(std::string_view(pcm))},
                 {"source", "MIC"},
                 {"segment_id", kSegment},
                 {"source_first_sample", std::to_string(seq * 2400)},
                 {"sample_count", pcm.size() / 2},
                 {"sample_rate", 24000},
                 {"mono_start_ns", "100000000"},
                 {"mono_end_ns", std::to_string(100000000 + pcm.size() / 2 * 1000000000 / 24000)}});
  };
  // Seq 0 is announced although the service holds it already; the recovery still accepts it, and
  // the reply below lists both seqs.
  const json body = {{"expected_capture_generation", session["capture_generation"]},
                     {"confirmed", true},
                     {"chunks", {announce(0, held), announce(1, late)}}};
  const std::string path = "/v1/capture-sessions/" + sid + "/recovery";
  const std::vector<std::pair<std::string, std::string>> key = {{"Idempotency-Key", "k-1"}};

  // A live session is not recovered.
  ClientReply refused = send("POST", path, body.dump(), key);
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(code(refused), "CAPTURE_NOT_ENDED");

  captures->endSession(sid, "ENDED_ABNORMAL");
  // Live uploads end with the session.
  const std::string after(480, '\x03');
  EXPECT_EQ(code(putChunk(5, after, chunkHeaders(after), chunkKey(5))), "CAPTURE_ENDED");

  json badEnd = body;
  // An end of 1 lies before the start of 100000000 and does not fit the sample count. The request
  // has a key of its own, so this 400 cannot stand in for the good request that follows.
  badEnd["chunks"][0]["mono_end_ns"] = "1";
  EXPECT_EQ(send("POST", path, badEnd.dump(), {{"Idempotency-Key", "k-2"}}).status, 400u);

  const ClientReply accepted = send("POST", path, body.dump(), {{"Idempotency-Key", "k-3"}});
  ASSERT_EQ(accepted.status, 200u) << accepted.body;
  const json reply = json::parse(accepted.body);
  EXPECT_EQ(reply["session_id"], sid);
  EXPECT_EQ(reply["accepted_seq"], json::array({0, 1}));
  const std::string rid = reply["recovery_id"];

  const auto putRecovered = [&](const std::string& recovery, std::uint64_t seq,
                                const std::string& pcm, const std::string& sha) {
    return send("PUT", "/v1/recoveries/" + recovery + "/chunks/" + std::to_string(seq), pcm,
                {{"X-Content-SHA256", sha},
                 {"Idempotency-Key", "recovery-" + recovery + "-" + std::to_string(seq)}});
  };
  const std::string sha = crypto::sha256Hex(std::string_view(late));
  EXPECT_EQ(putRecovered(rid, 2, late, sha).status, 400u);  // not announced
  EXPECT_EQ(putRecovered("00000000-0000-4000-8000-000000000000", 1, late, sha).status, 404u);
  const ClientReply stored = putRecovered(rid, 1, late, sha);
  ASSERT_EQ(stored.status, 200u) << stored.body;
  EXPECT_EQ(json::parse(stored.body),
            json({{"session_id", sid}, {"seq", 1}, {"durable", true}, {"sha256", sha}}));

  // A chunk the service held already is a replay, not a second copy.
  EXPECT_EQ(putRecovered(rid, 0, held, crypto::sha256Hex(std::string_view(held))).status, 200u);
  // Seq 0 was held from the live upload, so this is the first replay counted; storing seq 1 just
  // before was not one.
  EXPECT_EQ(chunks->replays(), 1);

  // Other bytes under a held seq conflict, whatever route brings them.
  const std::string other(4800, '\x09');
  json conflicting = body;
  // json::array makes the one-element list explicit, so the single announced object cannot be
  // taken for the value itself.
  conflicting["chunks"] = json::array({announce(0, other)});
  const ClientReply second = send("POST", path, conflicting.dump(), {{"Idempotency-Key", "k-4"}});
  // Announcing a different digest for a held seq is accepted. The conflict appears when the bytes
  // arrive.
  ASSERT_EQ(second.status, 200u) << second.body;
  const std::string rid2 = json::parse(second.body)["recovery_id"];
  const ClientReply conflict =
      putRecovered(rid2, 0, other, crypto::sha256Hex(std::string_view(other)));
  EXPECT_EQ(conflict.status, 409u);
  EXPECT_EQ(code(conflict), "CHUNK_CONFLICT");

  // Bytes other than the announced ones are refused.
  json again = body;
  again["chunks"] = json::array({announce(1, late)});
  const ClientReply third = send("POST", path, again.dump(), {{"Idempotency-Key", "k-5"}});
  ASSERT_EQ(third.status, 200u) << third.body;
  // The bytes are cut to 2400, the length announced for seq 1, so the digest is what gives them
  // away. The answer is 400 even though seq 1 is already held.
  EXPECT_EQ(
      putRecovered(json::parse(third.body)["recovery_id"], 1, held.substr(0, 2400), sha).status,
      400u);

  // Seq 0 keeps its live origin after being sent again through a recovery, while seq 1 is marked
  // recovered. The three recoveries are those under k-3, k-4 and k-5; the refused k-1 and k-2 left
  // no record.
  const auto ledger = chunks->ledger(sid);
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_FALSE(ledger.at(0).recovered);
  EXPECT_EQ(ledger.at(0).body, held);
  EXPECT_TRUE(ledger.at(1).recovered);
  EXPECT_EQ(ledger.at(1).firstSample, 2400u);
  EXPECT_EQ(ledger.at(1).body, late);
  ASSERT_EQ(chunks->recoveries().size(), 3u);
}

}  // namespace norvale::servicedouble::retained_chunk_routes_test
