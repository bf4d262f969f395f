/*
 * Drives a ServiceDouble over real HTTP on the loopback and checks both sides of each exchange:
 * what the client receives and what the double recorded. In the fixture tests one GLib loop serves
 * the double and a SoupTestClient on the same thread, so nothing moves unless that loop runs.
 * send() waits for its reply, while start() returns a pending one that the test finishes with
 * runUntil(). Tests register routes, may queue scripted replies in front of them, and count
 * handler calls to tell a fresh answer from a scripted or replayed one. The TLS and shutdown tests
 * build their own loop and double.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "platform/glib/GLibPtr.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SoupTestClient.h"
#include "service-double/TestCertificate.h"

namespace norvale::servicedouble {
namespace {

using testing::ClientReply;
using testing::ClientRequest;
using testing::SoupTestClient;
using testing::TestLoop;
using namespace std::chrono_literals;

// Matches the whole text, so surrounding characters and upper-case hex digits both fail. The regex
// is static because compiling it is costly and it never changes.
bool isLowerCaseUUID(const std::string& text) {
  static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_match(text, form);
}

// The error body the client parses: a JSON object with "code" and a
// canonical lower-case "request_id".
void expectErrorBody(const ClientReply& reply, int status, const std::string& code) {
  // The reply holds an unsigned status; the cast avoids comparing signed with unsigned.
  EXPECT_EQ(reply.status, static_cast<unsigned>(status));
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  // With exceptions off, malformed JSON gives a discarded value instead of a throw. That value is
  // not an object, so the next check fails and prints the raw body.
  auto body = nlohmann::json::parse(reply.body, nullptr, false);
  // ASSERT leaves only this helper: the calling test goes on, so callers can't count on the body
  // having been valid.
  ASSERT_TRUE(body.is_object()) << reply.body;
  // Exactly the two members: an additional field in the error body fails here.
  EXPECT_EQ(body.size(), 2u) << reply.body;
  EXPECT_EQ(body.value("code", ""), code);
  EXPECT_TRUE(isLowerCaseUUID(body.value("request_id", ""))) << reply.body;
}

// Gives each test a listening double without routes and a client on the same loop. Routes and
// scripts are added after listen(), which works because no request is handled until the loop runs.
class ServiceDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override { service.listen(); }

  std::string url(const std::string& path) const { return service.baseURL() + path; }

  ClientReply get(const std::string& path) { return client.send({"GET", url(path), {}, {}}); }

  // Sends a body and waits for the reply. Without a key no Idempotency-Key header is sent at all,
  // which is what keeps such requests out of the replay logic.
  ClientReply post(const std::string& path, std::string body,
                   std::optional<std::string> idempotencyKey = std::nullopt) {
    ClientRequest request{"POST", url(path), {}, std::move(body)};
    if (idempotencyKey) request.headers.emplace_back("Idempotency-Key", *idempotencyKey);
    return client.send(request);
  }

  // Declaration order matters: the double and the client are built on the loop, and members are
  // destroyed in reverse, so the loop outlives both.
  TestLoop loop;
  ServiceDouble service{loop.context()};
  SoupTestClient client{loop};
};

TEST_F(ServiceDoubleTest, ListensOnLoopbackWithTheBoundPort) {
  // listen() was called without a port, so the system picked one; port() must report that bound
  // port and not the zero that was asked for.
  EXPECT_NE(service.port(), 0);
  EXPECT_EQ(service.baseURL(), "http://127.0.0.1:" + std::to_string(service.port()));
}

// Over HTTPS with a certificate made for the test: a client that trusts
// exactly that certificate is answered, one with the system's trust is
// refused in the handshake, and a missing key file stops listen().
TEST(ServiceDoubleTLS, ServesHTTPSToAClientThatTrustsTheTestCertificate) {
  files::TemporaryDirectoryForTesting folder;
  const TLSFiles files = TestCertificate::make().writeTo(folder.path());
  TestLoop loop;
  ServiceDouble service{loop.context()};
  service.route("GET", "/v1/ping", [](const Request&) { return Reply::json(200, {{"ok", true}}); });
  // Port 0 lets the system choose a free port, so parallel test runs don't collide.
  service.listen(0, files);
  EXPECT_EQ(service.baseURL(), "https://127.0.0.1:" + std::to_string(service.port()));

  SoupTestClient trusting(loop);
  GErrorPtr error;
  // The GLib call returns a reference the caller owns; adopt() takes it over without adding
  // another.
  auto database = GObjectPtr<GTlsDatabase>::adopt(
      g_tls_file_database_new(files.certificate.c_str(), error.out()));
  ASSERT_TRUE(database) << (error ? error->message : "");
  // Replaces the session's default trust with a database holding just this certificate. The second
  // client below skips this step, and that is the only difference between the two.
  soup_session_set_tls_database(trusting.session(), database.get());
  const ClientReply answered = trusting.send({"GET", service.baseURL() + "/v1/ping", {}, {}});
  EXPECT_EQ(answered.status, 200u) << answered.error.value_or("");
  EXPECT_EQ(answered.body, R"({"ok":true})");

  SoupTestClient ordinary(loop);
  const ClientReply refused = ordinary.send({"GET", service.baseURL() + "/v1/ping", {}, {}});
  EXPECT_TRUE(refused.error.has_value());
  // The domain check matters: a refused connection or a timeout would also set an error, but only
  // a TLS error shows that the certificate was the reason.
  EXPECT_EQ(refused.errorDomain, G_TLS_ERROR) << refused.error.value_or("");
  EXPECT_EQ(service.requests().size(), 1u) << "the refused handshake reached no route";

  // The certificate path is valid here and only the key path leads nowhere, so the throw is down
  // to the key.
  ServiceDouble keyless{loop.context()};
  EXPECT_THROW(keyless.listen(0, TLSFiles{files.certificate, folder.path() / "missing.pem"}),
               std::runtime_error);
}

TEST_F(ServiceDoubleTest, AnswersWhatNoRouteMatchesWith404ErrorBody) {
  service.route("GET", "/v1/known", [](const Request&) { return Reply::json(200, {}); });
  service.route("GET", "/v1/meetings/{id}", [](const Request&) { return Reply::json(200, {}); });

  // Near misses of the two routes above, one for each way a matcher could be too generous.
  const struct {
    const char* method;
    const char* path;
  } cases[] = {
      {"GET", "/v1/unknown"},      {"POST", "/v1/known"},  // known path, other method
      {"GET", "/v1/known/more"},                           // no prefix matching
      {"GET", "/v1/meetings/a/b"},                         // a pattern segment is one segment
      {"GET", "/v1/meetings/"},                            // and never empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // Only the POST case carries a body; the GET cases pass nullopt, which means no body rather
    // than an empty one.
    auto reply = client.send(
        {c.method,
         url(c.path),
         {},
         std::string(c.method) == "POST" ? std::optional<std::string>("{}") : std::nullopt});
    EXPECT_FALSE(reply.error) << *reply.error;
    expectErrorBody(reply, 404, "NOT_FOUND");
  }
}

TEST_F(ServiceDoubleTest, RoutesPatternsWithPathParametersAndPrefersExactRoutes) {
  // The pattern is registered first on purpose: were routes tried in order of registration, it
  // would also take the m1/RAW request, and the second check would fail.
  service.route("GET", "/v1/meetings/{meeting}/notes/{kind}",
                [](const Request& request) { return Reply::json(200, request.pathParams); });
  service.route("GET", "/v1/meetings/m1/notes/RAW", [](const Request&) {
    return Reply::json(200, {{"exact", true}});
  });

  // The keys come out as kind, then meeting, because nlohmann::json keeps object members sorted by
  // name, not in path order.
  EXPECT_EQ(get("/v1/meetings/m2/notes/ENHANCED").body, R"({"kind":"ENHANCED","meeting":"m2"})");
  EXPECT_EQ(get("/v1/meetings/m1/notes/RAW").body, R"({"exact":true})");
}

TEST_F(ServiceDoubleTest, LaterRouteReplacesEarlierOneForSameMethodAndPath) {
  service.route("GET", "/v1/x", [](const Request&) { return Reply::json(200, {{"v", 1}}); });
  service.route("GET", "/v1/x", [](const Request&) { return Reply::json(200, {{"v", 2}}); });
  EXPECT_EQ(get("/v1/x").body, R"({"v":2})");
}

TEST_F(ServiceDoubleTest, HandlerThatThrowsGives500InternalError) {
  // The explicit return type is needed: a lambda that only throws would be deduced to return void
  // and would not fit a handler.
  service.route("GET", "/v1/broken",
                [](const Request&) -> Reply { throw std::runtime_error("broken on purpose"); });
  expectErrorBody(get("/v1/broken"), 500, "INTERNAL_ERROR");
}

TEST_F(ServiceDoubleTest, RecordsEveryRequestInOrderAsSent) {
  service.route("POST", "/v1/notes", [](const Request&) { return Reply::json(201, {}); });
  // The length is given because the text holds a zero byte: 7 characters of JSON, the zero and
  // 0xff make 9. Built from the literal alone, the string would stop after 7, and the test would
  // no longer show that bodies are kept byte for byte.
  const std::string body("{\"a\":1}\0\xff", 9);
  ClientRequest write{
      "POST", url("/v1/notes?b=2&a=x%20y"), {{"X-Trace", "t-1"}, {"Idempotency-Key", "K-1"}}, body};
  ASSERT_EQ(client.send(write).status, 201u);
  // A request no route matches is recorded too, which the second record below relies on.
  ASSERT_EQ(get("/v1/unrouted").status, 404u);

  auto recorded = service.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].path, "/v1/notes");
  // The raw query keeps the sent order and escapes, while the parsed map is decoded: a=x%20y
  // becomes "x y".
  EXPECT_EQ(recorded[0].rawQuery, "b=2&a=x%20y");
  EXPECT_EQ(recorded[0].query, (std::map<std::string, std::string>{{"a", "x y"}, {"b", "2"}}));
  // Header lookup ignores case: the client sent X-Trace and Idempotency-Key.
  EXPECT_EQ(recorded[0].header("x-trace"), "t-1");
  EXPECT_EQ(recorded[0].header("IDEMPOTENCY-KEY"), "K-1");
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(recorded[0].header("Authorization"));
  EXPECT_EQ(recorded[0].body, body);

  EXPECT_EQ(recorded[1].method, "GET");
  EXPECT_EQ(recorded[1].path, "/v1/unrouted");
  // An absent query is distinct from an empty one, hence an optional and not an empty string.
  EXPECT_FALSE(recorded[1].rawQuery);  // no "?" at all
  EXPECT_TRUE(recorded[1].body.empty());

  // Clearing drops the records but not the recording: the next request becomes index 0 again.
  service.clearRequests();
  EXPECT_TRUE(service.requests().empty());
  get("/v1/after");
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/v1/after");
}

TEST_F(ServiceDoubleTest, ScriptedRepliesOverrideTheHandlerOnceEachInOrder) {
  int handlerCalls = 0;
  service.route("GET", "/v1/items/{id}", [&](const Request&) {
    ++handlerCalls;
    return Reply::json(200, {{"from", "handler"}});
  });
  Reply unavailable = Reply::error(503, "DATABASE_UNAVAILABLE");
  unavailable.headers.emplace_back("Retry-After", "7");
  // Two scripts for the same path queue up: the first GET of a takes the 503, the second the 401.
  service.script("GET", "/v1/items/a", ScriptedReply::respond(unavailable));
  service.script("GET", "/v1/items/a",
                 ScriptedReply::respond(Reply::error(401, "UNAUTHENTICATED")));
  // A script on the route pattern serves any concrete path of that route.
  service.script("GET", "/v1/items/{id}",
                 ScriptedReply::respond(Reply::bytes(200, "raw", "text/plain")));

  auto first = get("/v1/items/a");
  EXPECT_EQ(first.status, 503u);
  EXPECT_EQ(first.header("Retry-After"), "7");
  // An error built with Reply::error() in a script carries only the code. The request_id that
  // expectErrorBody() demands is found in the errors the double makes itself.
  EXPECT_EQ(first.body, R"({"code":"DATABASE_UNAVAILABLE"})");
  EXPECT_EQ(get("/v1/items/a").status, 401u);
  auto third = get("/v1/items/b");
  EXPECT_EQ(third.body, "raw");
  EXPECT_EQ(third.header("Content-Type"), "text/plain");
  // Three scripted replies went out and the handler never ran. With the scripts used up, the next
  // GET of a reaches it.
  EXPECT_EQ(handlerCalls, 0);

  EXPECT_EQ(get("/v1/items/a").body, R"({"from":"handler"})");
  EXPECT_EQ(handlerCalls, 1);
}

TEST_F(ServiceDoubleTest, DelayedReplyArrivesLateWithoutHoldingUpOtherRequests) {
  service.route("GET", "/v1/fast", [](const Request&) { return Reply::json(200, {}); });
  service.route("GET", "/v1/slow", [](const Request&) {
    return Reply::json(200, {{"slow", true}});
  });
  // Delays the route's own handler instead of replacing its reply, so the body below is still the
  // handler's.
  service.script("GET", "/v1/slow", ScriptedReply::delayHandler(400ms));

  // start() rather than send(): waiting here for the slow reply would keep the fast request from
  // ever overlapping it.
  auto slow = client.start({"GET", url("/v1/slow"), {}, {}});
  loop.runFor(50ms);  // the slow request is in the double's hands
  auto fast = client.start({"GET", url("/v1/fast"), {}, {}});
  ASSERT_TRUE(loop.runUntil([&] { return slow->finished && fast->finished; }));

  EXPECT_EQ(slow->status, 200u);
  EXPECT_EQ(slow->body, R"({"slow":true})");
  EXPECT_GE(slow->completed - slow->started, 400ms);
  // The fast request started about 50 ms later yet finishes first; a double that handled one
  // request at a time would fail this.
  EXPECT_LT(fast->completed, slow->completed);
}

TEST_F(ServiceDoubleTest, DroppedConnectionReachesClientAsTransportFailureWithoutHandler) {
  int handlerCalls = 0;
  service.route("POST", "/v1/writes", [&](const Request&) {
    ++handlerCalls;
    return Reply::json(200, {});
  });
  // Covers a drop at once and one after a pause. Each pass queues one script and uses it up with
  // one request.
  for (auto delay : {0ms, 100ms}) {
    SCOPED_TRACE(delay.count());
    service.script("POST", "/v1/writes", ScriptedReply::dropConnection(delay));
    auto reply = post("/v1/writes", "{}");
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.errorDomain, G_IO_ERROR) << *reply.error;
    EXPECT_EQ(reply.status, 0u);  // no status line ever arrived
  }
  EXPECT_EQ(handlerCalls, 0);
  // The client did not silently resend: one request per attempt.
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(ServiceDoubleTest, TruncatedBodyReachesClientAsIncompleteReadAfterHeaders) {
  // No route exists for this path: a script can answer alone. The JSON {"a":1} is 7 bytes, and the
  // 10 is added to the announced length, which gives the 17 checked below.
  service.script("GET", "/v1/big", ScriptedReply::truncatedBody(Reply::json(200, {{"a", 1}}), 10));
  auto reply = get("/v1/big");
  EXPECT_EQ(reply.status, 200u);                    // the headers arrived ...
  EXPECT_EQ(reply.header("Content-Length"), "17");  // 7 bytes sent, 17 announced
  ASSERT_TRUE(reply.error);                         // ... the body did not
  EXPECT_EQ(reply.errorDomain, G_IO_ERROR) << *reply.error;
  // The exact code separates a body cut short from other I/O failures, such as the dropped
  // connection above, where no status arrives either.
  EXPECT_EQ(reply.errorCode, G_IO_ERROR_PARTIAL_INPUT) << *reply.error;
}

TEST_F(ServiceDoubleTest, UnterminatedChunkedBodyEndsWithoutItsLastChunk) {
  service.script(
      "GET", "/v1/big",
      ScriptedReply::unterminatedChunkedBody(Reply::bytes(200, "abcdefg", "text/plain")));
  auto reply = get("/v1/big");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
  // A Content-Length would let the client notice a short body; chunked framing has to stand
  // without one.
  EXPECT_FALSE(reply.header("Content-Length"));
  // libsoup takes a close at a chunk boundary for the body's end; only the
  // missing last chunk tells this reply from a whole one.
  EXPECT_EQ(reply.body, "abcdefg");
}

TEST_F(ServiceDoubleTest, DrippingBodyAndInformationalRepliesTakeTheirTime) {
  // Both replies are whole and merely slow, so the checks after the loop head expect no error, a
  // 200 and the full 4 bytes.
  service.script("GET", "/v1/drip",
                 ScriptedReply::drippingBody(Reply::bytes(200, "abcd", "text/plain"), 100ms));
  service.script(
      "GET", "/v1/late",
      ScriptedReply::informationalFirst(Reply::bytes(200, "done", "text/plain"), 3, 100ms));
  for (const char* path : {"/v1/drip", "/v1/late"}) {
    SCOPED_TRACE(path);
    auto reply = get(path);
    EXPECT_FALSE(reply.error) << *reply.error;
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body.size(), 4u);
    // Four pauses of 100 ms (three bytes after the first, or three 102s and the reply).
    EXPECT_GE(reply.completed - reply.started, 300ms);
  }
}

TEST_F(ServiceDoubleTest, RepeatedIdempotencyKeyReplaysTheFirstReplyWithoutTheHandler) {
  int handlerCalls = 0;
  // The reply carries the running call count, so a body shows which handler call produced it: a
  // replay repeats an old number, a fresh call gives a new one.
  service.route("POST", "/v1/things", [&](const Request&) {
    ++handlerCalls;
    return Reply::json(201, {{"n", handlerCalls}});
  });
  service.route("POST", "/v1/others", [&](const Request&) {
    ++handlerCalls;
    return Reply::json(200, {{"n", handlerCalls}});
  });

  auto first = post("/v1/things", R"({"x":1})", "K");
  auto repeat = post("/v1/things", R"({"x":1})", "K");
  EXPECT_EQ(first.status, 201u);
  EXPECT_EQ(first.body, R"({"n":1})");
  EXPECT_EQ(repeat.status, 201u);
  EXPECT_EQ(repeat.body, R"({"n":1})");
  EXPECT_EQ(repeat.header("Content-Type"), "application/json");
  EXPECT_EQ(handlerCalls, 1);

  // The key is scoped to method and path; requests without a key never replay.
  EXPECT_EQ(post("/v1/others", R"({"x":1})", "K").body, R"({"n":2})");
  // Calls 3 and 4 have the same path and body as call 1; only the missing key makes them run the
  // handler.
  EXPECT_EQ(post("/v1/things", R"({"x":1})").body, R"({"n":3})");
  EXPECT_EQ(post("/v1/things", R"({"x":1})").body, R"({"n":4})");
}

TEST_F(ServiceDoubleTest, RepeatedIdempotencyKeyWithOtherBodyIsRefusedWith409) {
  int handlerCalls = 0;
  service.route("POST", "/v1/things", [&](const Request&) {
    ++handlerCalls;
    return Reply::json(201, {});
  });
  // Stores the reply that the requests below conflict with.
  ASSERT_EQ(post("/v1/things", R"({"x":1})", "K").status, 201u);
  // Byte-wise comparison: even an equivalent JSON text is a different body.
  for (const char* body : {R"({"x":2})", R"({"x": 1})", ""}) {
    SCOPED_TRACE(body);
    expectErrorBody(post("/v1/things", body, "K"), 409, "IDEMPOTENCY_CONFLICT");
  }
  // The conflicts are decided before the handler, so the count stays at the one original write.
  EXPECT_EQ(handlerCalls, 1);
  // The stored reply survives the conflicts.
  EXPECT_EQ(post("/v1/things", R"({"x":1})", "K").status, 201u);
  EXPECT_EQ(handlerCalls, 1);
}

// A resend under the same key gets a kept reply again only when no resend
// could get another: a success or a final refusal. The refusals a client
// resends under the same key once something changed are judged anew, and a
// success that follows is then what later resends see.
TEST_F(ServiceDoubleTest, RefusalsAResendCanOvercomeAreNotReplayed) {
  // A null code stands for a reply without an error code: plain JSON for the success, an empty
  // body for a refusal. The replayed column says whether the resend must get the first reply back.
  const struct {
    const char* name;
    int status;
    const char* code;
    bool replayed;
  } cases[] = {
      {"success", 201, nullptr, true},
      {"invalid request", 400, "INVALID_REQUEST", true},
      {"forbidden", 403, "READ_FORBIDDEN", true},
      {"not found", 404, "NOT_FOUND", true},
      {"a final conflict", 409, "CAPTURE_ENDED", true},
      {"a code-less conflict", 409, nullptr, true},
      {"a lease the chunk lost to", 409, "CAPTURE_GENERATION_CONFLICT", false},
      {"a concurrent change", 409, "CONCURRENT_CHANGE", false},
      {"an expired token", 401, "UNAUTHENTICATED", false},
      {"a timeout", 408, nullptr, false},
      {"rate limited", 429, "RATE_LIMITED", false},
      {"a failing service", 500, "INTERNAL_ERROR", false},
      {"an unavailable one", 503, nullptr, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh path each round keeps the stored replies apart although the key is always K. It also
    // keeps earlier routes from being hit again, whose handlers refer to a `calls` that ended with
    // its round.
    const std::string path = "/v1/things/" + std::to_string(++round);
    int calls = 0;
    service.route("POST", path, [&, c](const Request&) {
      // From the second call on the handler succeeds, as if whatever caused the refusal had been
      // put right. A replayed refusal never gets this far.
      if (++calls > 1) return Reply::json(200, {{"call", calls}});
      if (c.code) return Reply::error(c.status, c.code);
      return c.status < 400 ? Reply::json(c.status, {{"call", calls}})
                            : Reply::bytes(c.status, "", "");
    });
    const ClientReply first = post(path, R"({"x":1})", "K");
    ASSERT_EQ(first.status, static_cast<unsigned>(c.status)) << first.body;
    const ClientReply resend = post(path, R"({"x":1})", "K");
    // The third send tells whether the outcome of the second was kept. For an expired token: call
    // 1 gives 401, call 2 gives 200, and this one repeats that 200 without a call 3.
    const ClientReply again = post(path, R"({"x":1})", "K");
    if (c.replayed) {
      EXPECT_EQ(resend.status, first.status);
      EXPECT_EQ(resend.body, first.body);
      EXPECT_EQ(calls, 1);
    } else {
      EXPECT_EQ(resend.status, 200u);
      EXPECT_EQ(resend.body, R"({"call":2})");
      // The success that overcame it is kept.
      EXPECT_EQ(again.body, resend.body);
      EXPECT_EQ(calls, 2);
    }
  }
}

// A request held until a later one is answered reaches its handler after
// that one's reply was sent: a write that lost a race on the network.
TEST_F(ServiceDoubleTest, AHeldRequestIsAnsweredAfterTheRequestThatReleasesIt) {
  int version = 1;
  std::vector<std::string> order;
  service.route("PUT", "/v1/items/{id}", [&](const Request& request) {
    order.push_back("put " + request.pathParams.at("id"));
    return Reply::json(200, {{"version", version}});
  });
  service.route("POST", "/v1/renew", [&](const Request&) {
    order.push_back("renew");
    return Reply::json(200, {{"version", ++version}});
  });
  // The script sits on the pattern and serves one request, so the first PUT to arrive is the one
  // held.
  service.script("PUT", "/v1/items/{id}", ScriptedReply::holdUntilAnswered("POST", "/v1/renew"));
  const auto held = client.start({"PUT", url("/v1/items/a"), {{"Idempotency-Key", "A"}}, "{}"});
  // Waits until the double has the PUT of a. Sent too early, the PUT of b could take the script
  // and be held instead.
  ASSERT_TRUE(loop.runUntil([&] { return service.requests().size() == 1; }));
  // Other requests go by meanwhile; the held one waits.
  EXPECT_EQ(client.send({"PUT", url("/v1/items/b"), {}, "{}"}).body, R"({"version":1})");
  loop.runFor(200ms);
  // Neither the PUT of b nor the passing of time releases it: only an answer to the named method
  // and path does.
  EXPECT_FALSE(held->finished);
  const auto renewal = client.start({"POST", url("/v1/renew"), {}, "{}"});
  ASSERT_TRUE(loop.runUntil([&] { return held->finished && renewal->finished; }));
  EXPECT_EQ(renewal->body, R"({"version":2})");
  EXPECT_EQ(held->status, 200u);
  // The held handler ran after the renewal and so reads version 2. Had it run on arrival, it would
  // have answered 1, as b did.
  EXPECT_EQ(held->body, R"({"version":2})");
  EXPECT_EQ(order, (std::vector<std::string>{"put b", "renew", "put a"}));
  // Through the idempotency store, as unscripted.
  EXPECT_EQ(client.send({"PUT", url("/v1/items/a"), {{"Idempotency-Key", "A"}}, "{}"}).body,
            R"({"version":2})");
  // The body alone proves little, as a fresh call would also say version 2. The unchanged order
  // list shows that the handler did not run again.
  EXPECT_EQ(order.size(), 3u);
}

// Binary uploads may be recorded without their bytes; nothing else about
// the record or the replies changes, and repeats of large bodies are still
// told apart byte for byte.
TEST_F(ServiceDoubleTest, BinaryBodiesMayBeLeftOutOfTheRecordWithRepliesUnchanged) {
  int handlerCalls = 0;
  service.route("PUT", "/v1/chunks/{seq}", [&](const Request& request) {
    ++handlerCalls;
    // Reports the size the handler saw, to show that it gets the full body even when the record
    // leaves it out.
    return Reply::json(200, {{"size", request.body.size()}, {"n", handlerCalls}});
  });
  std::string audio(240000, '\0');
  // Fills the buffer with a pattern that repeats after 251 bytes: 0, 131, 11 (262 - 251), and so
  // on. A varied body makes shifted or cut data show up.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 131 % 251);
  std::string altered = audio;
  // Flips a single bit in the middle and keeps the length, so neither a size check nor a look at
  // the first bytes could tell the two bodies apart.
  altered[120000] ^= 1;
  const auto put = [&](const std::string& path, const std::string& type, const std::string& body,
                       const std::string& key) {
    ClientRequest request{"PUT", url(path), {{"Idempotency-Key", key}}, body};
    request.contentType = type;
    return client.send(request);
  };
  const struct {
    const char* name;
    bool keep;
    const char* type;
    bool bodyRecorded;
  } cases[] = {
      {"kept by default", true, "application/octet-stream", true},
      {"binary left out", false, "application/octet-stream", false},
      {"with a parameter, any case", false, "Application/Octet-Stream; x=1", false},
      {"text kept", false, "text/plain", true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    // The setting stays until it is changed, so each case sets it anew.
    service.keepBinaryBodies(c.keep);
    const std::string path = "/v1/chunks/" + std::to_string(++round);
    const std::string key = "chunk-" + std::to_string(round);
    const ClientReply first = put(path, c.type, audio, key);
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(nlohmann::json::parse(first.body)["size"], audio.size());
    // The same bytes replay the first reply; one changed byte is a conflict.
    EXPECT_EQ(put(path, c.type, audio, key).body, first.body);
    expectErrorBody(put(path, c.type, altered, key), 409, "IDEMPOTENCY_CONFLICT");
    const auto recorded = service.requests();
    // The first send, its replay and the conflict are all recorded; only the first one ran the
    // handler.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].path, path);
    EXPECT_EQ(recorded[0].header("Idempotency-Key"), key);
    EXPECT_EQ(recorded[0].pathParams.at("seq"), std::to_string(round));
    EXPECT_EQ(recorded[0].body == audio, c.bodyRecorded);
    // A body is either recorded whole or left empty, never shortened.
    EXPECT_EQ(recorded[0].body.empty(), !c.bodyRecorded);
  }
  // One handler call per case: neither the replays nor the conflicts added any.
  EXPECT_EQ(handlerCalls, round);
}

TEST_F(ServiceDoubleTest, LostReplyOfAppliedWriteIsReplayedToTheRetry) {
  int handlerCalls = 0;
  service.route("POST", "/v1/writes", [&](const Request&) {
    ++handlerCalls;
    return Reply::json(200, {{"applied", handlerCalls}});
  });
  // The handler runs and its reply is stored under the key, and only then is the connection
  // dropped. That differs from dropConnection(), which never reaches the handler.
  service.script("POST", "/v1/writes", ScriptedReply::dropAfterHandling());

  auto lost = post("/v1/writes", R"({"w":1})", "K");
  EXPECT_TRUE(lost.error);
  EXPECT_EQ(handlerCalls, 1);  // the write was applied

  auto retry = post("/v1/writes", R"({"w":1})", "K");
  EXPECT_FALSE(retry.error);
  EXPECT_EQ(retry.status, 200u);
  // A second run of the handler would have answered 2.
  EXPECT_EQ(retry.body, R"({"applied":1})");
  EXPECT_EQ(handlerCalls, 1);
}

TEST(ServiceDoubleShutdown, DestroyingTheDoubleWhileAReplyIsHeldEndsTheExchange) {
  TestLoop loop;
  SoupTestClient client(loop);
  auto service = std::make_unique<ServiceDouble>(loop.context());
  service->listen();
  service->route("GET", "/v1/slow", [](const Request&) { return Reply::json(200, {}); });
  service->script("GET", "/v1/slow", ScriptedReply::delayHandler(60s));
  auto reply = client.start({"GET", service->baseURL() + "/v1/slow", {}, {}});
  // The request must be in the double's hands before the double goes; otherwise the test would
  // only show a connection that was never served.
  ASSERT_TRUE(loop.runUntil([&] { return service->requests().size() == 1; }));

  service.reset();
  // The limit lies far below the 60 s delay, so a finish in time can only come from the shutdown,
  // not from the delayed reply.
  ASSERT_TRUE(loop.runUntil([&] { return reply->finished; }, 5s));
  EXPECT_TRUE(reply->error);
  EXPECT_EQ(reply->status, 0u);
}

}  // namespace
}  // namespace norvale::servicedouble
