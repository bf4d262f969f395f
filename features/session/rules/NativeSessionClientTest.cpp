/*
 * Drives NativeSessionClient through whole sessions with scripted replies, a memory vault and a
 * manually advanced executor, so expiry, delays and races run in virtual time. The fixture joins
 * client, DelayingTransport and FakeHTTPTransport in a chain and keeps a raw pointer to the vault
 * the client owns. A test starts a session, queues replies or sets a handler, runs a task, then
 * checks the requests sent, the stored token and the reported states. Tests of races spawn tasks
 * through collect, let them go idle, interfere, and run on until the outcome is done.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "base/check/ExceptionAs.h"
#include "base/json/StrictJSON.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/rules/KeychainFailure.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/session/rules/OAuthTokens.h"
#include "features/session/rules/RefreshVault.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/net/HTTPBodyStream.h"
#include "platform/net/HTTPStreamingResponse.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Reply = FakeHTTPTransport::Reply;

constexpr const char* kOrigin = "https://api.example.test";
constexpr const char* kUser = "6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f";
constexpr const char* kMeeting = "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5";

// A memory vault whose calls can be made to fail, and which counts them.
class TestVault final : public RefreshVault {
 public:
  // A non-zero fail value is thrown as the Keychain status, and zero means success. Tests can
  // therefore pick the exact status they expect to see again at the caller.
  std::optional<std::string> read() override {
    if (failRead) throw KeychainFailure(failRead);
    return value;
  }
  void write(const std::string& token) override {
    // Counted before the failure check, so an attempt that throws is counted as well. A zero count
    // thus proves that the vault was not even asked.
    ++writes;
    if (failWrite) throw KeychainFailure(failWrite);
    value = token;
  }
  void remove() override {
    ++removes;
    if (failRemove) throw KeychainFailure(failRemove);
    value.reset();
  }

  std::optional<std::string> value;
  std::int32_t failRead = 0;
  std::int32_t failWrite = 0;
  std::int32_t failRemove = 0;
  int writes = 0;
  int removes = 0;
};

// Holds back the replies to chosen paths for a while of virtual time, so a
// test can order what arrives when. Everything else goes straight through.
class DelayingTransport final : public HTTPTransport {
 public:
  // Holds only a reference, so the inner transport must outlive this object.
  explicit DelayingTransport(HTTPTransport& inner) : inner_(inner) {}
  std::map<std::string, Nanoseconds> delays;  // URL suffix -> delay

  Task<HTTPStreamingResponse> open(HTTPRequest request) override {
    const Nanoseconds delay = delayFor(request.url);
    // The wait comes before the inner transport is opened. A held request is therefore missing
    // from FakeHTTPTransport::requests() until its delay has passed, which the tests of
    // destruction rely on.
    if (delay > 0ns) co_await sleepFor(ClockKind::uptime, delay);
    co_return co_await inner_.open(std::move(request));
  }

 private:
  Nanoseconds delayFor(const std::string& url) const {
    // The first matching suffix in map order wins. An empty suffix matches every URL, and a URL
    // without a match is not delayed.
    for (const auto& [suffix, delay] : delays)
      if (url.ends_with(suffix)) return delay;
    return 0ns;
  }
  HTTPTransport& inner_;
};

// Builds a refresh reply that install accepts as it stands: exactly the five expected keys, a
// lifetime of 900 and the user of the fixture. Tests of bad replies start from it and spoil one
// field.
json grant(const std::string& access, const std::string& refresh, const std::string& user = kUser,
           const std::string& pilot = "NONE") {
  return {{"access_token", access},
          {"refresh_token", refresh},
          {"expires_in", 900},
          {"user_id", user},
          {"pilot_status", pilot}};
}

// Takes the body as bytes, so tests can send text that is no JSON object, or JSON with a repeated
// key, which a json value could not hold.
Reply raw(int status, std::string body = {}) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply jsonReply(int status, const json& value) {
  return raw(status, value.dump());
}

// Expects a URL that begins with kOrigin, since it cuts off that many characters unchecked.
// Without a query find returns npos, and substr then keeps the whole rest.
std::string pathOf(const HTTPRequest& request) {
  std::string rest = request.url.substr(std::string(kOrigin).size());
  return rest.substr(0, rest.find('?'));
}

// Returns a copy of the failure, which stays usable after the exception pointer is gone. Another
// error type throws logic_error, so the test fails instead of reading fields of the wrong type.
template <class Error>
Error captured(std::exception_ptr error) {
  if (const Error* failure = exceptionAs<Error>(error)) return *failure;
  throw std::logic_error("unexpected error type");
}

// Result of a spawned call. Declare it before the TaskScope in a test: the task writes through a
// reference, and locals are destroyed in reverse order.
struct Outcome {
  bool done = false;
  std::optional<json> value;
  std::exception_ptr error;
};

Task<void> collect(Task<json> task, Outcome& outcome) {
  try {
    outcome.value = co_await std::move(task);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  // Set last and on both paths, so a test that waits for done can then read either value or error.
  outcome.done = true;
}

class NativeSessionClientTest : public ::testing::Test {
 protected:
  NativeSessionClientTest() {
    auto vault = std::make_unique<TestVault>();
    // The raw pointer is taken before ownership moves to the client. It lets tests inspect the
    // vault and make it fail, and is valid only as long as client_ lives.
    vault_ = vault.get();
    client_ = std::make_unique<NativeSessionClient>(kOrigin, kUser, std::move(vault), delaying_,
                                                    executor_);
    client_->setOnState([this](SessionState state) { states_.push_back(state); });
  }

  // A session with a valid access token "A0" and refresh token "R0".
  void startSession() {
    client_->startFixture("A0", "R0", 900);
    // Drops the state reported by the fixture start, so states_ holds only what the test itself
    // causes. Tests that call startFixture directly see that first entry too.
    states_.clear();
  }

  template <class T>
  T run(Task<T> task) {
    return runTaskForTesting(executor_, std::move(task));
  }

  // Lets a test examine the error of a call that must fail. If the call succeeds, the test is
  // marked as failed and null is returned.
  std::exception_ptr failureOf(Task<json> task) {
    try {
      run(std::move(task));
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "the call succeeded";
    return nullptr;
  }

  // Counts by path without the query. Requests still held by DelayingTransport are not included.
  std::size_t countRequests(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : transport_.requests())
      if (pathOf(request) == path) ++count;
    return count;
  }

  ManualExecutor executor_;
  FakeHTTPTransport transport_;
  // Refers to transport_, so it must be declared after it. Tests that assign a fresh
  // FakeHTTPTransport to transport_ keep this reference valid, since the object itself stays in
  // place.
  DelayingTransport delaying_{transport_};
  TestVault* vault_ = nullptr;
  std::unique_ptr<NativeSessionClient> client_;
  std::vector<SessionState> states_;
};

// --- Origin ------------------------------------------------------------------

TEST(NativeSessionClientOrigin, NormalisesAcceptedOrigins) {
  // Scheme and host become lower case and the final slash goes. A port is dropped when it is the
  // default of its scheme, 443 for https or 80 for http, and is compared as a number: ":0443"
  // counts as 443, while ":8443" stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTPS://API.Example.TEST:443/", "https://api.example.test"},
      {"https://api.example.test", "https://api.example.test"},
      {"https://api.example.test:8443", "https://api.example.test:8443"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"http://127.0.0.1:4317/", "http://127.0.0.1:4317"},
      {"https://h:0443", "https://h"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(NativeSessionClient::normalizedOrigin(input), expected) << input;
}

TEST(NativeSessionClientOrigin, RefusesEverythingElse) {
  const std::vector<std::string> refused = {"http://localhost:4317",
                                            "http://example.test",
                                            "https://api.example.test/v1",
                                            "https://user@api.example.test",
                                            "https://u:p@api.example.test",
                                            "https://api.example.test?x=1",
                                            "https://api.example.test#f",
                                            "ftp://api.example.test",
                                            "https://api.example.test:0",
                                            "https://api.example.test:65536",
                                            "https://",
                                            "https:host",
                                            "api.example.test",
                                            "",
                                            "https://api.example.test:",
                                            "https://ho st"};
  for (const auto& input : refused) {
    try {
      NativeSessionClient::normalizedOrigin(input);
      // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW so
      // that the kind of failure can be checked as well.
      ADD_FAILURE() << "accepted " << input;
    } catch (const SessionFailure& failure) {
      EXPECT_EQ(failure.kind(), SessionFailure::Kind::invalidConfiguration) << input;
    }
  }
}

TEST(NativeSessionClientOrigin, KeepsTheUserInLowerCaseAndRefusesNonUUIDs) {
  ManualExecutor executor;
  FakeHTTPTransport transport;
  // The id is given in upper case and must come back equal to kUser. Later comparisons, such as
  // the one in install, depend on this single form.
  NativeSessionClient client(kOrigin, "6F1C2A4E-8B3D-4C5E-9F70-1A2B3C4D5E6F",
                             std::make_unique<MemoryRefreshVault>(), transport, executor);
  EXPECT_EQ(client.userID(), kUser);
  EXPECT_THROW(NativeSessionClient(kOrigin, "not-a-uuid", std::make_unique<MemoryRefreshVault>(),
                                   transport, executor),
               SessionFailure);
}

// --- Requests ----------------------------------------------------------------

TEST_F(NativeSessionClientTest, BuildsTheRequestWithHeadersBodyAndQueryInOrder) {
  startSession();
  transport_.enqueue(jsonReply(200, {{"ok", true}}));
  const json reply =
      run(client_->call("/v1/notes/a b", "POST", json{{"z", "a/b"}, {"a", 1.0}}, "K-1",
                        {{"q", "x&y=z+#"}, {"flag", std::nullopt}, {"n", "日"}}));
  EXPECT_EQ(reply, (json{{"ok", true}}));
  ASSERT_EQ(transport_.requests().size(), 1u);
  const HTTPRequest& sent = transport_.requests()[0];
  // The space in the path becomes %20, and &, =, + and # inside a value are escaped so they cannot
  // split the query. An entry without a value gives a bare name, "flag", with no equals sign. The
  // last value is escaped byte by byte from its UTF-8 form, E6 97 A5.
  EXPECT_EQ(sent.url, std::string(kOrigin) + "/v1/notes/a%20b?q=x%26y%3Dz%2B%23&flag&n=%E6%97%A5");
  EXPECT_EQ(sent.method, "POST");
  // The body is canonical JSON: keys are sorted, so "a" comes before "z", 1.0 is written as 1, and
  // the slash is not escaped. A repeated request can therefore carry identical bytes.
  EXPECT_EQ(sent.body, R"({"a":1,"z":"a/b"})");
  const HTTPHeaders expected{{"Accept", "application/json"},
                             {"Cache-Control", "no-store"},
                             {"Authorization", "Bearer A0"},
                             {"Content-Type", "application/json"},
                             {"Idempotency-Key", "K-1"}};
  EXPECT_EQ(sent.headers, expected);
  EXPECT_EQ(sent.idleTimeout, Nanoseconds(60s));
}

TEST_F(NativeSessionClientTest, OmitsTheQueryAndContentTypeWhenThereAreNone) {
  startSession();
  transport_.enqueue(jsonReply(200, json::object()));
  run(client_->call("/v1/notes", "GET"));
  const HTTPRequest& sent = transport_.requests()[0];
  EXPECT_EQ(sent.url, std::string(kOrigin) + "/v1/notes");
  // A header without a value must be absent, not sent empty.
  EXPECT_FALSE(sent.headers.contains("Content-Type"));
  EXPECT_FALSE(sent.headers.contains("Idempotency-Key"));
  EXPECT_TRUE(sent.body.empty());
}

TEST_F(NativeSessionClientTest, GivesOnlyTheCaptureControlPostTheShortTimeout) {
  startSession();
  transport_.setHandler([](const HTTPRequest&) { return jsonReply(200, json::object()); });
  struct Case {
    std::string path;
    std::string method;
    NativeSessionClient::Query query;
    Nanoseconds timeout;
  };
  const std::string lower = std::string("/v1/capture-sessions/") + kMeeting + "/control";
  const std::string upper = "/v1/capture-sessions/0B9E8F7A-6D5C-4B3A-8291-A0B1C2D3E4F5/control";
  // The 30 s timeout needs all conditions at once: the control path with a lower-case meeting id,
  // POST, and no query. Each of the other rows breaks one of them and falls back to 60 s.
  const std::vector<Case> cases = {
      {lower, "POST", {}, 30s},
      {upper, "POST", {}, 60s},
      {lower, "POST", {{"a", "b"}}, 60s},
      {lower, "PUT", {}, 60s},
  };
  for (const Case& c : cases) {
    run(client_->call(c.path, c.method, std::nullopt, std::nullopt, c.query));
    EXPECT_EQ(transport_.requests().back().idleTimeout, c.timeout) << c.path << " " << c.method;
  }
}

TEST_F(NativeSessionClientTest, RefusesBadPathsBeforeSendingAnything) {
  startSession();
  // These cover a wrong version, a missing leading slash, a parent segment, a query or fragment
  // inside the path, and the bare prefix. Queries have to go through the separate argument, where
  // they are escaped.
  for (const std::string path :
       {"/v2/notes", "v1/notes", "/v1/../admin", "/v1/notes?x=1", "/v1/notes#x", "/v1"}) {
    const auto error = failureOf(client_->call(path, "GET"));
    EXPECT_EQ(captured<SessionFailure>(error).kind(), SessionFailure::Kind::invalidConfiguration)
        << path;
  }
  EXPECT_TRUE(transport_.requests().empty());
  // A bad path is an error of the caller, so it must not end the session.
  EXPECT_EQ(client_->state(), SessionState::active);
}

TEST_F(NativeSessionClientTest, RefusesCallsWithoutAUsableSession) {
  // The fixture has built the client but started no session, so the call must fail as ended before
  // anything reaches the transport.
  const auto error = failureOf(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(captured<SessionFailure>(error).kind(), SessionFailure::Kind::ended);
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(NativeSessionClientTest, RunsBeforeDispatchBeforeEverySendAndStopsWhenItThrows) {
  startSession();
  int checks = 0;
  // The replies are used in order: 401 to the first send, a grant to the refresh, and 200 to the
  // repeat.
  transport_.enqueue(raw(401));
  transport_.enqueue(jsonReply(200, grant("A1", "R1")));
  transport_.enqueue(jsonReply(200, json::object()));
  run(client_->call("/v1/notes", "GET", std::nullopt, std::nullopt, {}, [&] { ++checks; }));
  // At the start, before the first send and before the repeat.
  EXPECT_EQ(checks, 3);

  struct Refused : std::exception {};
  const std::size_t sent = transport_.requests().size();
  // The check throws a type of the test's own, which must reach the caller unchanged. No reply is
  // queued, as the call has to stop at its first check.
  EXPECT_THROW(run(client_->call("/v1/notes", "GET", std::nullopt, std::nullopt, {},
                                 [] { throw Refused(); })),
               Refused);
  EXPECT_EQ(transport_.requests().size(), sent);
}

// --- Token expiry --------------------------------------------------------------

TEST_F(NativeSessionClientTest, RefreshesFirstOnlyWhenTheTokenExpiresWithin30Seconds) {
  startSession();
  transport_.setHandler([](const HTTPRequest& request) {
    if (pathOf(request) == "/v1/auth/refresh") return jsonReply(200, grant("A1", "R1"));
    return jsonReply(200, json::object());
  });
  // The token lasts 900 s, so 31 s remain after 869 s and it is still used. One second later
  // exactly 30 s remain, which already counts as too short, so the limit itself is included.
  executor_.advance(869s);  // expires in 31 s
  run(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(countRequests("/v1/auth/refresh"), 0u);
  executor_.advance(1s);  // expires in 30 s
  run(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(countRequests("/v1/auth/refresh"), 1u);
  // The last request is the call itself, sent after the refresh with the new token.
  EXPECT_EQ(transport_.requests().back().headers.get("Authorization"), "Bearer A1");
}

TEST_F(NativeSessionClientTest, MeasuresExpiryOnTheContinuousClockNotTheWallClock) {
  startSession();
  transport_.setHandler([](const HTTPRequest& request) {
    if (pathOf(request) == "/v1/auth/refresh") return jsonReply(200, grant("A1", "R1"));
    return jsonReply(200, json::object());
  });
  // Two hours on the wall clock would exceed the 900 s lifetime if expiry were measured there. No
  // refresh may follow.
  executor_.jump(ClockKind::wall, 2h);  // the user set the calendar clock forward
  run(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(countRequests("/v1/auth/refresh"), 0u);
  // The continuous clock goes on while the machine sleeps. One hour is 3600 s, well past 900 s, so
  // the next call must refresh first.
  executor_.jump(ClockKind::continuous, 1h);  // the machine slept for an hour
  run(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(countRequests("/v1/auth/refresh"), 1u);
}

// --- The 401 rules -------------------------------------------------------------

TEST_F(NativeSessionClientTest, RepeatsReadsKeyedWritesAndReadOnlyQueriesOnceAfterARefresh) {
  struct Case {
    std::string path;
    std::string method;
    std::optional<std::string> key;
    std::optional<json> body;
  };
  // Three groups may be repeated after a 401: reads, writes with an idempotency key, and certain
  // POST paths without a key. The join path belongs to the last group, here with a lower-case
  // event id.
  const std::vector<Case> cases = {
      {"/v1/notes", "GET", std::nullopt, std::nullopt},
      {"/v1/notes", "HEAD", std::nullopt, std::nullopt},
      {"/v1/notes", "POST", "KEY-7", json{{"title", "x"}}},
      {"/v1/search", "POST", std::nullopt, json{{"q", "a"}}},
      {"/v1/palette/query", "POST", std::nullopt, json{{"q", "a"}}},
      {std::string("/v1/calendar/events/") + kMeeting + "/join", "POST", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Replaces queued replies and recorded requests in place, so the indexes below start at 0 for
    // each case.
    transport_ = FakeHTTPTransport();
    startSession();
    transport_.enqueue(raw(401));
    transport_.enqueue(jsonReply(200, grant("A1", "R1")));
    transport_.enqueue(jsonReply(200, {{"done", true}}));
    EXPECT_EQ(run(client_->call(c.path, c.method, c.body, c.key)), (json{{"done", true}}));
    const auto& sent = transport_.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(pathOf(sent[1]), "/v1/auth/refresh");
    // The repeat must equal the first request in URL, body and key, so that the service can
    // recognise a keyed write it has already seen. Only the Authorization header changes.
    EXPECT_EQ(sent[2].url, sent[0].url);
    EXPECT_EQ(sent[2].body, sent[0].body);
    EXPECT_EQ(sent[2].headers.get("Idempotency-Key"), sent[0].headers.get("Idempotency-Key"));
    EXPECT_EQ(sent[2].headers.get("Authorization"), "Bearer A1");
    EXPECT_EQ(client_->state(), SessionState::active);
    EXPECT_EQ(vault_->value, "R1");
  }
}

TEST_F(NativeSessionClientTest, EndsTheSessionWithoutRefreshOnA401ToAnUnkeyedWrite) {
  const std::string upperJoin = "/v1/calendar/events/0B9E8F7A-6D5C-4B3A-8291-A0B1C2D3E4F5/join";
  // None of these may be repeated. The first path is not in the list of read-only queries, the
  // second has its event id in upper case, and the third is the search path but carries a query.
  for (const auto& [path, query] : std::vector<std::pair<std::string, NativeSessionClient::Query>>{
           {"/v1/share-targets/query", {}}, {upperJoin, {}}, {"/v1/search", {{"page", "2"}}}}) {
    SCOPED_TRACE(path);
    transport_ = FakeHTTPTransport();
    startSession();
    transport_.enqueue(jsonReply(401, {{"code", "UNAUTHENTICATED"}}));
    const auto error = failureOf(client_->call(path, "POST", json::object(), std::nullopt, query));
    const HTTPFailure failure = captured<HTTPFailure>(error);
    EXPECT_EQ(failure.status(), 401);
    // The code in this reply is not passed on as a safe code, whereas SESSION_REVOKED in the next
    // test is.
    EXPECT_FALSE(failure.safeCode());
    // One request means that neither a refresh nor a repeat was sent.
    EXPECT_EQ(transport_.requests().size(), 1u);
    EXPECT_EQ(client_->state(), SessionState::reloginRequired);
    EXPECT_FALSE(vault_->value);
  }
}

TEST_F(NativeSessionClientTest, ASecond401EndsTheSessionWithTheFailureOfThatReply) {
  startSession();
  // The first 401 leads to a refresh and a repeat. The 401 to the repeat must not start another
  // round, so three requests are the limit, and the error comes from the last reply.
  transport_.enqueue(raw(401));
  transport_.enqueue(jsonReply(200, grant("A1", "R1")));
  transport_.enqueue(jsonReply(401, {{"code", "SESSION_REVOKED"}}));
  const auto error = failureOf(client_->call("/v1/notes", "GET"));
  const HTTPFailure failure = captured<HTTPFailure>(error);
  EXPECT_EQ(failure.status(), 401);
  EXPECT_EQ(failure.safeCode(), "SESSION_REVOKED");
  EXPECT_EQ(transport_.requests().size(), 3u);
  EXPECT_EQ(client_->state(), SessionState::reloginRequired);
  EXPECT_FALSE(vault_->value);
}

TEST_F(NativeSessionClientTest, RepeatsWithoutASecondRefreshWhenTokensWereRenewedMeanwhile) {
  startSession();
  // The slow call leaves with token A0 but reaches the service after 5 s. Meanwhile the fast call
  // gets a 401, refreshes to A1 and repeats. When the slow call then gets its own 401, the tokens
  // are already newer than the one it sent, so it repeats at once: two slow requests, one refresh.
  delaying_.delays["/v1/slow"] = 5s;
  transport_.setHandler([](const HTTPRequest& request) {
    if (pathOf(request) == "/v1/auth/refresh") return jsonReply(200, grant("A1", "R1"));
    if (request.headers.get("Authorization") == "Bearer A0") return raw(401);
    return jsonReply(200, {{"path", pathOf(request)}});
  });
  Outcome fast, slow;
  TaskScope scope(executor_);
  // Spawned first, so its request is built with A0 before the fast call can renew the tokens.
  scope.spawn(collect(client_->call("/v1/slow", "GET"), slow));
  scope.spawn(collect(client_->call("/v1/fast", "GET"), fast));
  ASSERT_TRUE(executor_.runUntil([&] { return fast.done && slow.done; }));
  EXPECT_EQ(fast.value, (json{{"path", "/v1/fast"}}));
  EXPECT_EQ(slow.value, (json{{"path", "/v1/slow"}}));
  EXPECT_EQ(countRequests("/v1/auth/refresh"), 1u);
  EXPECT_EQ(countRequests("/v1/slow"), 2u);
}

// --- Shared refresh ----------------------------------------------------------

TEST_F(NativeSessionClientTest, ConcurrentCallersShareOneRefresh) {
  client_->startFixture("", "R0", 900);  // no access token: the first request refreshes
  transport_.setHandler([](const HTTPRequest& request) {
    if (pathOf(request) == "/v1/auth/refresh") return jsonReply(200, grant("A1", "R1"));
    return jsonReply(200, {{"path", pathOf(request)}});
  });
  std::vector<Outcome> outcomes(3);
  // Declared after the outcomes, so the scope and its tasks are gone before the objects they write
  // to. The vector is sized beforehand and must not grow while tasks hold references into it.
  TaskScope scope(executor_);
  for (int i = 0; i < 3; ++i)
    scope.spawn(collect(client_->call("/v1/n" + std::to_string(i), "GET"), outcomes[i]));
  ASSERT_TRUE(
      executor_.runUntil([&] { return outcomes[0].done && outcomes[1].done && outcomes[2].done; }));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(outcomes[i].value, (json{{"path", "/v1/n" + std::to_string(i)}}));
  ASSERT_EQ(countRequests("/v1/auth/refresh"), 1u);
  const HTTPRequest& refresh = transport_.requests()[0];
  // The refresh identifies itself through the token in its body and must not send an empty or old
  // access token along.
  EXPECT_FALSE(refresh.headers.contains("Authorization"));
  EXPECT_EQ(refresh.body, R"({"refresh_token":"R0"})");
  const auto key = crypto::UUID::parse(refresh.headers.get("Idempotency-Key").value_or(""));
  ASSERT_TRUE(key);
  // The key must be a valid UUID in upper case: parsing it and writing it out again has to give
  // the same text.
  EXPECT_EQ(key->uppercaseString(), refresh.headers.get("Idempotency-Key"));
  // The first active comes from startFixture, as the list was not cleared. Three callers add a
  // single refreshing and a single active, which shows that they shared one refresh.
  EXPECT_EQ(states_, (std::vector<SessionState>{SessionState::active, SessionState::refreshing,
                                                SessionState::active}));
}

TEST_F(NativeSessionClientTest, EndsTheSessionForEveryInvalidRefreshReply) {
  // Replaces or adds one key in an otherwise valid grant, so each case fails for one reason.
  auto with = [](const char* key, json value) {
    json reply = grant("A1", "R1");
    reply[key] = std::move(value);
    return reply;
  };
  // The rows cover lifetimes next to 900 and of the wrong type, an unknown key, an empty token,
  // one longer than maximumTokenBytes, a valid id of someone else, a status in lower case, and a
  // user that is not a string.
  const std::vector<json> invalid = {
      with("expires_in", 899),
      with("expires_in", 901),
      with("expires_in", "900"),
      with("expires_in", true),
      with("extra", 1),
      with("access_token", ""),
      with("refresh_token", std::string(20001, 'r')),
      with("user_id", kMeeting),
      with("pilot_status", "active"),
      with("user_id", nullptr),
  };
  for (const json& reply : invalid) {
    // Shortened because one reply holds a token of 20001 characters.
    SCOPED_TRACE(reply.dump().substr(0, 200));
    transport_ = FakeHTTPTransport();
    client_->startFixture("", "R0", 900);
    transport_.enqueue(jsonReply(200, reply));
    const auto error = failureOf(client_->call("/v1/notes", "GET"));
    EXPECT_EQ(captured<SessionFailure>(error).kind(), SessionFailure::Kind::invalidTokens);
    EXPECT_EQ(client_->state(), SessionState::reloginRequired);
    // The old token was deleted before the refresh was sent and the new one was not accepted, so
    // the vault ends empty.
    EXPECT_FALSE(vault_->value);
    // Only the refresh went out; the call for the notes must not follow a refused grant.
    EXPECT_EQ(transport_.requests().size(), 1u);
  }
}

TEST_F(NativeSessionClientTest, AcceptsTheUserInUpperCaseAndRecordsThePilotStatus) {
  client_->startFixture("", "R0", 900);
  // The client keeps its user in lower case, so this grant passes only because install compares
  // the parsed form of the id.
  transport_.enqueue(
      jsonReply(200, grant("A1", "R1", "6F1C2A4E-8B3D-4C5E-9F70-1A2B3C4D5E6F", "ACTIVE")));
  transport_.enqueue(jsonReply(200, json::object()));
  run(client_->call("/v1/notes", "GET"));
  EXPECT_TRUE(client_->pilotActive());
  EXPECT_EQ(vault_->value, "R1");
}

TEST_F(NativeSessionClientTest, ARefusedRefreshEndsTheSessionWithTheServiceFailure) {
  client_->startFixture("", "R0", 900);
  // The service answered, so it did receive the token. Even a temporary 503 therefore ends the
  // session, since the token may be spent, and the vault stays empty.
  transport_.enqueue(jsonReply(503, {{"code", "DATABASE_UNAVAILABLE"}}));
  const auto error = failureOf(client_->call("/v1/notes", "GET"));
  const HTTPFailure failure = captured<HTTPFailure>(error);
  EXPECT_EQ(failure.status(), 503);
  EXPECT_EQ(failure.safeCode(), "DATABASE_UNAVAILABLE");
  EXPECT_EQ(client_->state(), SessionState::reloginRequired);
  EXPECT_FALSE(vault_->value);
}

TEST_F(NativeSessionClientTest, ARefreshLostInTransitEndsTheSession) {
  client_->startFixture("", "R0", 900);
  // A timeout does not prove that the request stayed unread. It is not among the kinds accepted by
  // neverReachedService, so the token is not written back.
  transport_.enqueueError(std::make_exception_ptr(TransportError(TransportErrorKind::timedOut)));
  const auto error = failureOf(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(captured<TransportError>(error).kind(), TransportErrorKind::timedOut);
  EXPECT_EQ(client_->state(), SessionState::reloginRequired);
  EXPECT_FALSE(vault_->value);
}

TEST_F(NativeSessionClientTest, ARefreshThatNeverReachedTheServiceKeepsTheLogin) {
  client_->startFixture("", "R0", 900);
  transport_.enqueueError(
      std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
  const auto error = failureOf(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(captured<TransportError>(error).kind(), TransportErrorKind::cannotConnectToHost);
  // The token went back into the vault and the state returned to active, yet the call itself still
  // fails with the transport error.
  EXPECT_EQ(client_->state(), SessionState::active);
  EXPECT_EQ(vault_->value, "R0");

  // Once the service is back, the next call refreshes with the same token.
  transport_.enqueue(jsonReply(200, grant("A1", "R1")));
  transport_.enqueue(jsonReply(200, json::object()));
  run(client_->call("/v1/notes", "GET"));
  // The failed attempt is recorded as request 0, so the new refresh is request 1. It must carry R0
  // again.
  EXPECT_EQ(transport_.requests()[1].body, R"({"refresh_token":"R0"})");
  EXPECT_EQ(vault_->value, "R1");
}

TEST_F(NativeSessionClientTest, AVaultThatCannotDeleteStopsTheRefreshBeforeSending) {
  client_->startFixture("", "R0", 900);
  // Set after startFixture so that only the refresh meets it. The delete comes before the request,
  // so its failure must stop the refresh with nothing sent, and the status must arrive unchanged.
  vault_->failRemove = -25293;
  const auto error = failureOf(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(captured<KeychainFailure>(error).status(), -25293);
  EXPECT_TRUE(transport_.requests().empty());
  EXPECT_EQ(client_->state(), SessionState::storageFailure);
}

TEST_F(NativeSessionClientTest, AVaultThatCannotStoreTheNewTokenEndsTheSession) {
  client_->startFixture("", "R0", 900);
  // Set after startFixture, which stores R0 itself. The grant is valid, so the failure arises when
  // install writes R1, and the state must name the storage rather than ask for a new login.
  vault_->failWrite = -1;
  transport_.enqueue(jsonReply(200, grant("A1", "R1")));
  const auto error = failureOf(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(captured<KeychainFailure>(error).status(), -1);
  EXPECT_EQ(client_->state(), SessionState::storageFailure);
}

// --- Lifetimes ------------------------------------------------------------------

TEST_F(NativeSessionClientTest, CloseWhileAReplyIsOnItsWayFailsTheCallAsEnded) {
  startSession();
  delaying_.delays["/v1/notes"] = 5s;
  transport_.enqueue(jsonReply(200, json::object()));
  Outcome outcome;
  TaskScope scope(executor_);
  const NativeSessionLifetime before = client_->lifetimeIdentity();
  scope.spawn(collect(client_->call("/v1/notes", "GET"), outcome));
  // Runs the call up to its 5 s wait without advancing past it, so close() happens while the reply
  // is outstanding.
  executor_.runUntilIdle();
  client_->close();
  ASSERT_TRUE(executor_.runUntil([&] { return outcome.done; }));
  EXPECT_EQ(captured<SessionFailure>(outcome.error).kind(), SessionFailure::Kind::ended);
  // Closing gives a new identity with the same owner, so holders of the old one can tell that
  // their lifetime is over.
  EXPECT_NE(client_->lifetimeIdentity(), before);
  EXPECT_EQ(client_->lifetimeIdentity().owner, before.owner);
  EXPECT_EQ(vault_->value, "R0");  // close keeps the stored token
}

TEST_F(NativeSessionClientTest, CloseDuringARefreshLeavesTheSessionSignedOut) {
  client_->startFixture("", "R0", 900);
  delaying_.delays["/v1/auth/refresh"] = 5s;
  transport_.enqueue(jsonReply(200, grant("A1", "R1")));
  Outcome outcome;
  TaskScope scope(executor_);
  scope.spawn(collect(client_->call("/v1/notes", "GET"), outcome));
  executor_.runUntilIdle();
  // The refresh has already deleted R0 and is waiting for its reply. Its epoch no longer matches
  // after this, so it must not replace signedOut with reloginRequired, and the call waiting for it
  // ends as ended.
  client_->close();
  ASSERT_TRUE(executor_.runUntil([&] { return outcome.done; }));
  EXPECT_EQ(captured<SessionFailure>(outcome.error).kind(), SessionFailure::Kind::ended);
  EXPECT_EQ(client_->state(), SessionState::signedOut);
  // The request for the notes depended on the refresh and must not be sent afterwards.
  EXPECT_EQ(countRequests("/v1/notes"), 0u);
}

TEST_F(NativeSessionClientTest, ReplacingTheSessionMidRequestDropsTheReply) {
  startSession();
  delaying_.delays["/v1/notes"] = 5s;
  transport_.enqueue(jsonReply(200, json::object()));
  Outcome outcome;
  TaskScope scope(executor_);
  scope.spawn(collect(client_->call("/v1/notes", "GET"), outcome));
  executor_.runUntilIdle();
  // Starts a new lifetime while a call of the old one is waiting. A reply fetched for the earlier
  // login must not be delivered under the new one.
  client_->adoptLogin({"A9", "R9", kUser, "NONE"});
  ASSERT_TRUE(executor_.runUntil([&] { return outcome.done; }));
  EXPECT_EQ(captured<SessionFailure>(outcome.error).kind(), SessionFailure::Kind::ended);
  // The late end of the old call must not disturb the session that replaced it.
  EXPECT_EQ(client_->state(), SessionState::active);
}

// Destroying the client while one of its operations waits (for a reply, for
// the shared refresh) ends that operation as ended, later, on the caller's
// task; the reply or timer that comes afterwards finds nothing to resume.
TEST_F(NativeSessionClientTest, DestroyingTheClientMidOperationEndsEveryOperationAsEnded) {
  constexpr const char* kAsset = "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5";
  constexpr const char* kTarget = "AQ.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  const std::string chunk = std::string("/v1/capture-sessions/") + kMeeting + "/chunks/1";
  const NativeSessionClient::AudioHeaders chunkHeaders = {
      {"X-Content-SHA256", "ab"},    {"X-Source", "microphone"}, {"X-Segment-ID", "s"},
      {"X-First-Sample", "0"},       {"X-Sample-Count", "1"},    {"X-Mono-Start-NS", "0"},
      {"X-Capture-Generation", "1"}, {"X-Lease-Version", "1"}};
  // One operation and the place where it is held. With expiredToken the session starts without an
  // access token, so the operation waits for the refresh first.
  struct Case {
    const char* name;
    const char* delayed;  // the path whose reply is held back
    bool expiredToken;
    std::function<Task<void>(NativeSessionClient&)> start;
  };
  // Turns a task of any result type into Task<void>, so the cases fit one signature. The task is a
  // parameter and thus lives in the coroutine frame; the lambda captures nothing that could be
  // gone on resumption.
  const auto ignoring = [](auto task) -> Task<void> { co_await std::move(task); };
  const std::vector<Case> cases = {
      {"call waiting for its reply", "/v1/notes", false,
       [&](NativeSessionClient& c) { return ignoring(c.call("/v1/notes", "GET")); }},
      {"call waiting for the refresh", "/v1/auth/refresh", true,
       [&](NativeSessionClient& c) { return ignoring(c.call("/v1/notes", "GET")); }},
      {"container call", "/v1/containers", false,
       [&](NativeSessionClient& c) {
         return ignoring(c.containerCall("/v1/containers", "GET", std::nullopt, std::nullopt, {},
                                         ContainerProjection::legacy));
       }},
      {"restore", "/v1/auth/refresh", true,
       [&](NativeSessionClient& c) { return ignoring(c.restoreLogin()); }},
      {"audio read", kAsset, false,
       [&](NativeSessionClient& c) {
         return ignoring(c.audioData(std::string("/v1/audio/") + kAsset, "GET", std::nullopt, {},
                                     std::nullopt));
       }},
      {"chunk upload", "/chunks/1", false,
       [&](NativeSessionClient& c) {
         return ignoring(
             c.audioData(chunk, "PUT", std::string("pcm"), chunkHeaders, "key-1234", [] {}));
       }},
      {"transcript range", kAsset, false,
       [&](NativeSessionClient& c) {
         return ignoring(c.transcriptAudioRange(kAsset, kTarget, 0, 9, {}));
       }},
      {"attachment upload", "/content", false,
       [&](NativeSessionClient& c) {
         return ignoring(c.uploadAttachment(kAsset, "bytes", "key-1234"));
       }},
      {"audio stream request waiting for the refresh", "/v1/auth/refresh", true,
       [&](NativeSessionClient& c) { return ignoring(c.audioStreamRequest(kMeeting)); }},
      {"note image", "", false,
       [&](NativeSessionClient& c) {
         return ignoring(c.noteImageContent({kMeeting, "RAW", "b", kAsset, 1}, false,
                                            {1e9, [] { return 0.0; }}, {}));
       }},
  };
  // Note images load through a loader of their own, which takes as long.
  int imageLoads = 0;
  const auto loadImage = [&](HTTPRequest, std::size_t, NativeNoteImageDeadline) {
    // The counter is passed as a parameter instead of being captured. This inner lambda is a
    // temporary that dies when the statement ends, while its coroutine resumes 5 s later;
    // parameters are kept in the frame, captures are not.
    return [](int& loads) -> Task<NativeNoteImageResponse> {
      co_await sleepFor(ClockKind::uptime, 5s);
      ++loads;
      co_return NativeNoteImageResponse{std::make_shared<NativeNoteImageBody>("png"), 200, {}};
    }(imageLoads);
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case has its own vault, transport and client, because the client is destroyed in the
    // middle of it. The transports are declared before the client and so outlive it.
    auto vault = std::make_unique<TestVault>();
    vault->value = "R0";
    FakeHTTPTransport transport;
    DelayingTransport delaying(transport);
    delaying.delays[test.delayed] = 5s;
    transport.setHandler([](const HTTPRequest& request) {
      if (request.url.ends_with("/v1/auth/refresh")) return jsonReply(200, grant("A1", "R1"));
      return jsonReply(200, json::object());
    });
    auto client = std::make_unique<NativeSessionClient>(kOrigin, kUser, std::move(vault), delaying,
                                                        executor_, nullptr, loadImage);
    client->startFixture(test.expiredToken ? "" : "A0", "R0", 900);

    bool done = false;
    std::exception_ptr error;
    TaskScope scope(executor_);
    // Also free of captures for the same reason as the loader above. The references point to
    // locals declared before the scope, so they outlive the task.
    scope.spawn([](Task<void> operation, bool& done, std::exception_ptr& error) -> Task<void> {
      try {
        co_await std::move(operation);
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    }(test.start(*client), done, error));
    executor_.runUntilIdle();
    // The operation has to be waiting at this point, or destroying the client would test nothing.
    // No request is recorded yet, as the delay comes before the inner transport.
    ASSERT_FALSE(done);
    ASSERT_EQ(transport.requests().size(), 0u);

    client.reset();
    // The limit of 1 s is well below the 5 s delay, so the operation must end because the client
    // was destroyed and not because the held reply arrived.
    ASSERT_TRUE(executor_.runUntil([&] { return done; }, 1s));
    ASSERT_TRUE(error);
    EXPECT_EQ(captured<SessionFailure>(error).kind(), SessionFailure::Kind::ended);
    // The held-back reply is never asked for.
    executor_.advance(10s);
    // After 10 s the delays would have run out. Still no request and no image load may appear, so
    // the waiting work was dropped rather than merely ignored.
    EXPECT_EQ(transport.requests().size(), 0u);
    EXPECT_EQ(imageLoads, 0);
  }
}

TEST_F(NativeSessionClientTest, StartFixtureFollowsItsVaultRules) {
  // Out-of-range lifetimes change nothing.
  vault_->value = "STORED";
  const auto identity = client_->lifetimeIdentity();
  // The values 0 and 901 lie just outside the accepted range. The call must be refused before it
  // changes the identity or touches the vault.
  for (std::int64_t expiresIn : {0, 901}) {
    try {
      client_->startFixture("A0", "R0", expiresIn);
      ADD_FAILURE() << expiresIn;
    } catch (const SessionFailure& failure) {
      EXPECT_EQ(failure.kind(), SessionFailure::Kind::invalidConfiguration);
    }
  }
  EXPECT_EQ(client_->lifetimeIdentity(), identity);
  // The stored value was set directly, not through write(), so the sum is 0 unless the client used
  // the vault.
  EXPECT_EQ(vault_->writes + vault_->removes, 0);

  // Neither token: the stored one is used, with an expired access token.
  client_->startFixture("", std::nullopt, 900);
  EXPECT_EQ(client_->state(), SessionState::active);
  // An access token alone deletes the stored refresh token.
  client_->startFixture("A0", std::nullopt, 900);
  EXPECT_EQ(client_->state(), SessionState::active);
  // Keeping the old refresh token would pair the new access token with a login it does not belong
  // to.
  EXPECT_FALSE(vault_->value);
  // Nothing given and nothing stored: signed out, without error.
  client_->startFixture("", "", 900);
  EXPECT_EQ(client_->state(), SessionState::signedOut);
  // An over-long refresh token ends the session as a storage failure.
  try {
    client_->startFixture("A0", std::string(20001, 'r'), 900);
    ADD_FAILURE();
  } catch (const SessionFailure& failure) {
    EXPECT_EQ(failure.kind(), SessionFailure::Kind::storage);
  }
  EXPECT_EQ(client_->state(), SessionState::storageFailure);
}

TEST_F(NativeSessionClientTest, AdoptLoginRefusesAnotherUserAndSetsAFullLifetime) {
  const auto identity = client_->lifetimeIdentity();
  // A valid id of another user must be refused before the current lifetime is replaced, hence the
  // unchanged identity and state.
  EXPECT_THROW(client_->adoptLogin({"A1", "R1", kMeeting, "ACTIVE"}), SessionFailure);
  EXPECT_EQ(client_->lifetimeIdentity(), identity);
  EXPECT_EQ(client_->state(), SessionState::signedOut);

  client_->adoptLogin({"A1", "R1", kUser, "ACTIVE"});
  EXPECT_TRUE(client_->pilotActive());
  EXPECT_EQ(vault_->value, "R1");
  // Unlike install, adoptLogin does not refuse an unknown pilot status. Only the exact text
  // "ACTIVE" counts as active, so this login succeeds with pilotActive() false.
  client_->adoptLogin({"A1", "R1", kUser, "Active"});
  EXPECT_FALSE(client_->pilotActive());

  transport_.setHandler([](const HTTPRequest& request) {
    if (pathOf(request) == "/v1/auth/refresh") return jsonReply(200, grant("A2", "R2"));
    return jsonReply(200, json::object());
  });
  // Measured from the last adoptLogin: 31 s of 900 s remain, so no refresh yet. The next second
  // brings it to 30 s and to the refresh.
  executor_.advance(869s);
  run(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(countRequests("/v1/auth/refresh"), 0u);
  executor_.advance(1s);
  run(client_->call("/v1/notes", "GET"));
  EXPECT_EQ(countRequests("/v1/auth/refresh"), 1u);
}

TEST_F(NativeSessionClientTest, ReportsEveryStateChangeEvenWithoutChange) {
  client_->close();
  client_->close();
  // The second close changes nothing but is reported all the same, so listeners must cope with
  // repeated states.
  EXPECT_EQ(states_, (std::vector<SessionState>{SessionState::signedOut, SessionState::signedOut}));
}

// --- Restore and logout --------------------------------------------------------

TEST_F(NativeSessionClientTest, RestoreLoginWithoutAStoredTokenEndsSignedOut) {
  EXPECT_FALSE(run(client_->restoreLogin()));
  // An empty stored token is handled like a missing one: false, signed out, and nothing sent.
  vault_->value = "";
  EXPECT_FALSE(run(client_->restoreLogin()));
  EXPECT_EQ(client_->state(), SessionState::signedOut);
  EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(NativeSessionClientTest, RestoreLoginRefreshesTheStoredToken) {
  vault_->value = "R0";
  transport_.enqueue(jsonReply(200, grant("A1", "R1")));
  EXPECT_TRUE(run(client_->restoreLogin()));
  EXPECT_EQ(client_->state(), SessionState::active);
  EXPECT_EQ(vault_->value, "R1");
  EXPECT_EQ(transport_.requests()[0].body, R"({"refresh_token":"R0"})");
  // Refreshing appears twice because restoreLoginBody sets it once and refreshSession sets it
  // again. Active follows from install.
  EXPECT_EQ(states_, (std::vector<SessionState>{SessionState::refreshing, SessionState::refreshing,
                                                SessionState::active}));
}

// A restore that cannot reach the service keeps the stored token for a later
// attempt but starts no session: the state says signed out, as the thrown
// transport error does, and calls are refused unsent.
TEST_F(NativeSessionClientTest, RestoreLoginThatNeverReachedTheServiceEndsSignedOut) {
  vault_->value = "R0";
  transport_.enqueueError(
      std::make_exception_ptr(TransportError(TransportErrorKind::cannotConnectToHost)));
  // The refresh writes R0 back and reports active for a moment, then throws. The restore sees the
  // same epoch and a usable lifetime, so it closes the session, and signedOut is the last state.
  EXPECT_THROW(run(client_->restoreLogin()), TransportError);
  EXPECT_EQ(client_->state(), SessionState::signedOut);
  EXPECT_EQ(states_.back(), SessionState::signedOut);
  EXPECT_EQ(vault_->value, "R0");
  EXPECT_EQ(captured<SessionFailure>(failureOf(client_->call("/v1/notes", "GET"))).kind(),
            SessionFailure::Kind::ended);
  // Still only the failed refresh: the call after it was refused without being sent.
  EXPECT_EQ(transport_.requests().size(), 1u);

  // Once the service is back, restoring again uses the same token.
  transport_.enqueue(jsonReply(200, grant("A1", "R1")));
  EXPECT_TRUE(run(client_->restoreLogin()));
  EXPECT_EQ(client_->state(), SessionState::active);
  EXPECT_EQ(transport_.requests()[1].body, R"({"refresh_token":"R0"})");
  EXPECT_EQ(vault_->value, "R1");
}

TEST_F(NativeSessionClientTest, RestoreLoginReportsAVaultThatCannotBeRead) {
  // Neither a missing login nor a bad token: the vault itself failed. The restore must throw this
  // status instead of returning false, which would look as if nobody had logged in.
  vault_->failRead = -25308;
  try {
    run(client_->restoreLogin());
    ADD_FAILURE();
  } catch (const KeychainFailure& failure) {
    EXPECT_EQ(failure.status(), -25308);
  }
  EXPECT_EQ(client_->state(), SessionState::storageFailure);
}

TEST_F(NativeSessionClientTest, LogoutEndsLocallyThenTellsTheService) {
  startSession();
  transport_.enqueue(jsonReply(200, json::object()));
  // The first value says whether the service confirmed, the second whether the local token was
  // deleted.
  EXPECT_EQ(run(client_->logout()), (LogoutResult{true, true}));
  EXPECT_EQ(client_->state(), SessionState::signedOut);
  EXPECT_FALSE(vault_->value);
  ASSERT_EQ(transport_.requests().size(), 1u);
  const HTTPRequest& sent = transport_.requests()[0];
  EXPECT_EQ(pathOf(sent), "/v1/auth/logout");
  // The request still carries the old access token although the session has ended, since logout
  // copied both tokens beforehand.
  EXPECT_EQ(sent.headers.get("Authorization"), "Bearer A0");
  EXPECT_EQ(sent.body, R"({"refresh_token":"R0"})");
  EXPECT_TRUE(sent.headers.contains("Idempotency-Key"));
}

TEST_F(NativeSessionClientTest, LogoutReportsWhatItCouldNotDo) {
  // A 2xx reply that is not JSON is no confirmation.
  startSession();
  // The status alone does not confirm a logout; the body must also parse as a JSON object. The
  // parse error is kept inside logout and shows only as false.
  transport_.enqueue(raw(200, "ok"));
  EXPECT_EQ(run(client_->logout()), (LogoutResult{false, true}));
  // Without an access token nothing is sent.
  client_->startFixture("", "R0", 900);
  const std::size_t sent = transport_.requests().size();
  EXPECT_EQ(run(client_->logout()), (LogoutResult{false, true}));
  EXPECT_EQ(transport_.requests().size(), sent);
  // A vault that cannot delete still lets the service know.
  startSession();
  // Set after startSession, whose own use of the vault has to succeed. The two results are
  // independent: the service confirms while the local delete fails.
  vault_->failRemove = -1;
  transport_.enqueue(jsonReply(200, json::object()));
  EXPECT_EQ(run(client_->logout()), (LogoutResult{true, false}));
  EXPECT_EQ(client_->state(), SessionState::storageFailure);
}

TEST_F(NativeSessionClientTest, LogoutFailsCallsStillInFlight) {
  startSession();
  delaying_.delays["/v1/notes"] = 5s;
  transport_.setHandler([](const HTTPRequest&) { return jsonReply(200, json::object()); });
  Outcome outcome;
  TaskScope scope(executor_);
  scope.spawn(collect(client_->call("/v1/notes", "GET"), outcome));
  executor_.runUntilIdle();
  // Only the path of the notes is delayed, so the logout finishes while that call is still
  // waiting. Its reply must then be dropped.
  run(client_->logout());
  ASSERT_TRUE(executor_.runUntil([&] { return outcome.done; }));
  EXPECT_EQ(captured<SessionFailure>(outcome.error).kind(), SessionFailure::Kind::ended);
}

// --- Replies -------------------------------------------------------------------

TEST_F(NativeSessionClientTest, RefusesRepliesThatAreNotJSONObjectsOrTooLarge) {
  startSession();
  transport_.enqueue(raw(200, "[1,2]"));
  EXPECT_EQ(captured<HTTPFailure>(failureOf(client_->call("/v1/notes", "GET"))).status(), 0);
  // This is 32 MiB (33554432 bytes) plus one. The body is too large before its content matters,
  // and status 0 marks a reply that is unusable rather than refused by the service.
  transport_.enqueue(raw(200, std::string(33554433, ' ')));
  EXPECT_EQ(captured<HTTPFailure>(failureOf(client_->call("/v1/notes", "GET"))).status(), 0);
  // A repeated key is ambiguous, so strict parsing refuses it. Only the fact of a failure is
  // checked, not its type.
  transport_.enqueue(raw(200, "{\"a\":1,\"a\":2}"));
  EXPECT_TRUE(failureOf(client_->call("/v1/notes", "GET")));
  transport_.enqueue(jsonReply(409, {{"code", "VERSION_CONFLICT"}, {"message", "secret"}}));
  const HTTPFailure refusal =
      captured<HTTPFailure>(failureOf(client_->call("/v1/notes", "PUT", json::object(), "k")));
  EXPECT_EQ(refusal.status(), 409);
  EXPECT_EQ(refusal.safeCode(), "VERSION_CONFLICT");
  // Bad replies and refusals fail their own call but leave the session running, unlike a 401 that
  // cannot be repaired.
  EXPECT_EQ(client_->state(), SessionState::active);
}

TEST_F(NativeSessionClientTest, AMemoizedGetParsesOnlyRepliesWhoseBytesChanged) {
  startSession();
  auto memo = std::make_shared<ReplyMemo>();
  transport_.enqueue(raw(200, R"({"revision":1})"));
  const auto first = run(client_->memoizedGet("/v1/notes/n", memo));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (json{{"revision", 1}}));

  // The same bytes give the very object kept, not a new parse of them.
  transport_.enqueue(raw(200, R"({"revision":1})"));
  // Compares pointers, not contents. The variable first keeps the old object alive, so a new parse
  // could not land at the same address and pass by chance.
  EXPECT_EQ(run(client_->memoizedGet("/v1/notes/n", memo)), first);

  // Bytes that differ, even only in spacing, are parsed and kept instead.
  transport_.enqueue(raw(200, R"({"revision": 1})"));
  const auto spaced = run(client_->memoizedGet("/v1/notes/n", memo));
  // The bytes differ by one space: a new object is made although both hold the same value.
  EXPECT_NE(spaced, first);
  EXPECT_EQ(*spaced, *first);
  EXPECT_EQ(memo->object, spaced);

  // A refusal or an invalid reply fails as call() does and keeps the memo.
  transport_.enqueue(jsonReply(404, {{"code", "NOT_FOUND"}}));
  EXPECT_THROW(run(client_->memoizedGet("/v1/notes/n", memo)), HTTPFailure);
  transport_.enqueue(raw(200, "[1]"));
  EXPECT_THROW(run(client_->memoizedGet("/v1/notes/n", memo)), HTTPFailure);
  EXPECT_EQ(memo->object, spaced);
  // The body and the object in the memo have to stay a pair. If a failed reply replaced only one
  // of them, a later match of bytes would return the wrong object.
  EXPECT_EQ(memo->body, R"({"revision": 1})");

  // Every one was an authorised GET of the path.
  ASSERT_EQ(transport_.requests().size(), 5u);
  for (const HTTPRequest& sent : transport_.requests()) {
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(pathOf(sent), "/v1/notes/n");
    EXPECT_EQ(sent.headers.get("Authorization"), "Bearer A0");
  }
}

TEST_F(NativeSessionClientTest, AppliesThePlaybackTargetAndInvitationRules) {
  startSession();
  const std::string target =
      std::string("/v1/meetings/") + kMeeting + "/transcript/" + kMeeting + "/playback-target";
  // The wrapping {"a":""} takes 8 characters, so 16376 letters make exactly 16384 bytes, which is
  // accepted. With one more letter the reply has 16385 bytes and is refused.
  transport_.enqueue(raw(200, "{\"a\":\"" + std::string(16376, 'x') + "\"}"));
  EXPECT_EQ(run(client_->call(target, "GET"))["a"].get<std::string>().size(), 16376u);
  transport_.enqueue(raw(200, "{\"a\":\"" + std::string(16377, 'x') + "\"}"));
  EXPECT_EQ(captured<TranscriptPlaybackFailure>(failureOf(client_->call(target, "GET"))).kind(),
            TranscriptPlaybackFailure::Kind::responseInvalid);
  // On this path an invalid reply gives a TranscriptPlaybackFailure, not the HTTPFailure with
  // status 0 that other calls give.
  transport_.enqueue(raw(200, "[]"));
  EXPECT_EQ(captured<TranscriptPlaybackFailure>(failureOf(client_->call(target, "GET"))).kind(),
            TranscriptPlaybackFailure::Kind::responseInvalid);

  // An empty 204 counts as an empty object for this one path. The same reply to another path,
  // below, has no JSON object and must fail.
  transport_.enqueue(raw(204));
  EXPECT_EQ(run(client_->call("/v1/invitation-verifications/complete", "POST", json::object())),
            json::object());
  transport_.enqueue(raw(204));
  EXPECT_TRUE(failureOf(client_->call("/v1/other", "POST", json::object(), "k")));
}

TEST_F(NativeSessionClientTest, AdmitsOnlyTheContainerEndpoints) {
  startSession();
  transport_.setHandler([](const HTTPRequest&) { return jsonReply(200, json::object()); });
  using P = ContainerProjection;
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> key;
    P projection;
    bool admitted;
  };
  // An endpoint is admitted by method, path, key and projection together. The folder list goes
  // with managementV2 and not with managementV3, changes need a key, an id in upper case is
  // refused, and so is DELETE.
  const std::vector<Case> cases = {
      {"GET", "/v1/containers/folders", std::nullopt, P::managementV2, true},
      {"GET", "/v1/containers/folders", std::nullopt, P::managementV3, false},
      {"GET", "/v1/containers", std::nullopt, P::legacy, true},
      {"GET", std::string("/v1/containers/") + kMeeting, std::nullopt, P::managementV1, true},
      {"GET", "/v1/containers/0B9E8F7A-6D5C-4B3A-8291-A0B1C2D3E4F5", std::nullopt, P::legacy,
       false},
      {"POST", "/v1/containers/changes", "k", P::managementV3, true},
      {"POST", "/v1/containers/changes", std::nullopt, P::managementV3, false},
      {"POST", "/v1/containers/preview", "k", P::managementV3, true},
      {"POST", "/v1/containers/personal-space", "k", P::legacy, true},
      {"DELETE", "/v1/containers", "k", P::legacy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const std::size_t before = transport_.requests().size();
    try {
      run(client_->containerCall(c.path, c.method, std::nullopt, c.key, {}, c.projection));
      // Reached only if the call went through, while the handler below is reached only on refusal.
      // Each side checks admitted, so a wrong decision in either direction fails the test.
      EXPECT_TRUE(c.admitted);
      const auto header = transport_.requests().back().headers.get("X-Quorel-Container-Projection");
      // The legacy projection is expressed by leaving the header out; the others send their raw
      // value.
      if (c.projection == P::legacy)
        EXPECT_FALSE(header);
      else
        EXPECT_EQ(header, std::string(rawValue(c.projection)));
    } catch (const SessionFailure& failure) {
      EXPECT_FALSE(c.admitted);
      EXPECT_EQ(failure.kind(), SessionFailure::Kind::invalidConfiguration);
      // A refusal has to come before anything is sent.
      EXPECT_EQ(transport_.requests().size(), before);
    }
  }
}

TEST_F(NativeSessionClientTest, AcceptsFolderListsUpTo8MiB) {
  startSession();
  // The wrapper takes 8 characters, so the body is exactly 8388608 bytes, or 8 MiB, and passes.
  // The next reply is one byte longer and fails with status 0.
  const std::string eightMiB = "{\"a\":\"" + std::string(8388608 - 8, 'x') + "\"}";
  transport_.enqueue(raw(200, eightMiB));
  EXPECT_NO_THROW(run(client_->containerCall("/v1/containers/folders", "GET", std::nullopt,
                                             std::nullopt, {}, ContainerProjection::managementV2)));
  transport_.enqueue(raw(200, "{\"a\":\"" + std::string(8388608 - 7, 'x') + "\"}"));
  EXPECT_EQ(captured<HTTPFailure>(failureOf(client_->containerCall(
                                      "/v1/containers/folders", "GET", std::nullopt, std::nullopt,
                                      {}, ContainerProjection::managementV2)))
                .status(),
            0);
}

TEST_F(NativeSessionClientTest, StopsASearchWhoseTaskWasCancelled) {
  startSession();
  delaying_.delays["/v1/search"] = 5s;
  transport_.setHandler([](const HTTPRequest&) { return jsonReply(200, json::object()); });
  Outcome outcome;
  TaskScope scope(executor_);
  TaskHandle handle =
      scope.spawn(collect(client_->call("/v1/search", "POST", json::object()), outcome));
  executor_.runUntilIdle();
  // The search is waiting for its delayed reply here. The caller must see a CancellationError and
  // not a SessionFailure, because the session itself goes on.
  handle.cancel();
  ASSERT_TRUE(executor_.runUntil([&] { return outcome.done; }));
  EXPECT_THROW(std::rethrow_exception(outcome.error), CancellationError);
  EXPECT_EQ(client_->state(), SessionState::active);
}

// Answers only when the test says so and takes no notice of the task's
// cancellation, like a reply that is already on its way: only the client's
// own checks can stop the caller from getting it.
class DeafTransport final : public HTTPTransport {
 public:
  // Delivers the two bytes "{}" in one piece and then the end of the stream. Its cancel() does
  // nothing, so cancelling cannot cut the body short.
  class Body final : public HTTPBodyStream {
   public:
    Task<std::optional<std::string>> next() override { return nextPiece(ended_); }
    void cancel() override {}

   private:
    static Task<std::optional<std::string>> nextPiece(bool& ended) {
      // The exchange sets the flag and returns its former value, so the first call yields the
      // piece and later calls yield nullopt.
      if (std::exchange(ended, true)) co_return std::nullopt;
      co_return std::string("{}");
    }
    bool ended_ = false;
  };

  Task<HTTPStreamingResponse> open(HTTPRequest request) override {
    // This method is no coroutine, so the request is recorded as soon as open is called, before
    // the returned task is awaited.
    requests.push_back(std::move(request));
    return answerLater(pending);
  }
  void answer() {
    // The completion is taken out before it is resolved, so code resumed by it can open a new
    // request and store its own. Without a waiting request this does nothing, which suits the case
    // cancelled before sending.
    if (pending) std::exchange(pending, std::nullopt)->resolve();
  }

  std::vector<HTTPRequest> requests;
  std::optional<Completion<void>> pending;

 private:
  static CompletionAwaiter<void> waitFor(std::optional<Completion<void>>& pending) {
    return CompletionAwaiter<void>([&pending](Completion<void> completion, const TaskContext&) {
      pending.emplace(completion);
      // The empty function gives cancellation nothing to run, so a cancelled task keeps waiting
      // here until answer() is called.
      return std::function<void()>();
    });
  }
  static Task<HTTPStreamingResponse> answerLater(std::optional<Completion<void>>& pending) {
    co_await waitFor(pending);
    HTTPResponseHead head;
    head.status = 200;
    // Matches the length of the "{}" that Body delivers.
    head.expectedLength = 2;
    co_return HTTPStreamingResponse{std::move(head), std::make_unique<Body>()};
  }
};

// A search or palette query replaced by a newer one (its task cancelled)
// never delivers its reply: not when cancelled before it is sent (nothing is
// sent), nor when the reply comes in after. Other calls are not stopped.
TEST(NativeSessionClientSearch, ACancelledQueryNeverDeliversItsReply) {
  struct Case {
    const char* path;
    bool cancelledFirst;  // before the call starts, else while its reply is on its way
    bool stops;
  };
  // Searches and palette queries must stop at either moment of cancellation. The last row is the
  // contrast: an ordinary call that was already sent delivers its reply even though its task was
  // cancelled.
  const Case cases[] = {
      {"/v1/search", true, true},        {"/v1/search", false, true},
      {"/v1/palette/query", true, true}, {"/v1/palette/query", false, true},
      {"/v1/notes", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) +
                 (c.cancelledFirst ? " cancelled first" : " cancelled later"));
    ManualExecutor executor;
    DeafTransport transport;
    NativeSessionClient client(kOrigin, kUser, std::make_unique<MemoryRefreshVault>(), transport,
                               executor);
    client.startFixture("A0", "R0", 900);
    Outcome outcome;
    TaskScope scope(executor);
    TaskHandle handle = scope.spawn(collect(client.call(c.path, "POST", json::object()), outcome));
    // Happens before the executor has run at all, so the call must notice the cancellation by
    // itself before sending.
    if (c.cancelledFirst) handle.cancel();
    executor.runUntilIdle();
    if (!c.cancelledFirst) {
      ASSERT_EQ(transport.requests.size(), 1u);
      handle.cancel();
    }
    // The reply comes in after the cancellation. The transport does not stop it, so only a check
    // by the client after the wait can keep it from the caller.
    transport.answer();
    executor.runUntilIdle();

    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(transport.requests.size(), c.cancelledFirst ? 0u : 1u);
    if (c.stops) {
      EXPECT_TRUE(outcome.error) << "the reply was delivered";
      if (outcome.error) {
        EXPECT_THROW(std::rethrow_exception(outcome.error), CancellationError);
      }
    } else {
      EXPECT_EQ(outcome.value, json::object());
    }
    // Cancelling a query concerns that query alone and must not end the session.
    EXPECT_EQ(client.state(), SessionState::active);
  }
}

}  // namespace
}  // namespace norvale
