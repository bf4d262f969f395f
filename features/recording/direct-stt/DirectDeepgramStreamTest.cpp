/*
 * Checks the listen request as a plain function, then drives whole streams against a fake provider
 * socket on a manually advanced executor, so timing is exact and needs no network. StreamHarness
 * wires the stream, the socket and the recorded callbacks together. A test launches start(),
 * send() or finish() as a task, delivers provider messages or moves the clock, and then reads the
 * task's outcome, the phase and what the socket received.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "base/check/ExceptionAs.h"
#include "features/recording/direct-stt/DirectDeepgramStream.h"
#include "features/recording/direct-stt/DirectSttFakesForTesting.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Kind = DirectDeepgramFailure::Kind;
using Phase = DirectDeepgramStream::Phase;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The request checks only the shape, three non-empty base64url pieces, so the token needs no
// meaningful content.
constexpr const char* kStreamToken = "aaa.bbb.ccc";

// An empty result means the request was accepted. Only DirectDeepgramFailure is caught, so any
// other exception fails the test.
std::optional<Kind> requestRefusal(const std::string& token, const std::string& language,
                                   const std::vector<std::string>& terms) {
  try {
    DirectDeepgramStream::request(token, language, terms, "wss://stt.test");
  } catch (const DirectDeepgramFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

// Compares the whole URL, so a changed parameter, order or escape shows up. The three kanji become
// nine escaped bytes, the space becomes %20 and the slash %2F, while the tilde stays as it is.
TEST(DirectDeepgramStream, ListenRequestHasTheFixedQueryTermsAndBearer) {
  const HTTPRequest request = DirectDeepgramStream::request(
      kStreamToken, "ja", {"議事録", "a b", "x/y~z"}, "wss://stt.test:8443");
  EXPECT_EQ(request.url,
            "wss://stt.test:8443/v1/listen?model=nova-3&language=multi&language_hint=ja"
            "&language_hint=en&encoding=linear16&sample_rate=24000&channels=1"
            "&interim_results=true&punctuate=true&smart_format=true&diarize_model=v1"
            "&mip_opt_out=true&keyterm=%E8%AD%B0%E4%BA%8B%E9%8C%B2&keyterm=a%20b"
            "&keyterm=x%2Fy~z");
  EXPECT_EQ(request.headers.get("Authorization"), std::string("Bearer ") + kStreamToken);
  // The query does not follow the language.
  for (const char* language : {"en", "multi"})
    EXPECT_EQ(DirectDeepgramStream::request(kStreamToken, language, {}, "wss://stt.test").url,
              DirectDeepgramStream::request(kStreamToken, "ja", {}, "wss://stt.test").url);
}

// Puts accepted and refused values next to each other at the limits. The suffix ".b.c" adds 4
// bytes, so 8188 letters make exactly 8192 and pass, while 8190 make 8194 and fail. "=" and "+"
// belong to ordinary base64 but not to its URL form, and U+0085 is a control character above
// ASCII.
TEST(DirectDeepgramStream, ListenRequestRefusesBadTokensLanguagesAndTerms) {
  struct Case {
    std::string token;
    std::string language;
    std::vector<std::string> terms;
    bool refused;
  };
  const std::vector<std::string> eighty(80, "t");
  const std::vector<std::string> eightyOne(81, "t");
  const Case cases[] = {
      {kStreamToken, "ja", {}, false},
      {"a-_.b0.Z9", "multi", {}, false},
      {"aaa.bbb", "ja", {}, true},
      {"a.b.c.d", "ja", {}, true},
      {"a..c", "ja", {}, true},
      {"a.b.", "ja", {}, true},
      {"a=.b.c", "ja", {}, true},
      {"a+.b.c", "ja", {}, true},
      {std::string(8190, 'a') + ".b.c", "ja", {}, true},
      {std::string(8188, 'a') + ".b.c", "ja", {}, false},
      {kStreamToken, "fr", {}, true},
      {kStreamToken, "ja", eighty, false},
      {kStreamToken, "ja", eightyOne, true},
      {kStreamToken, "ja", {std::string(100, 'a')}, false},
      {kStreamToken, "ja", {std::string(101, 'a')}, true},
      {kStreamToken, "ja", {""}, true},
      {kStreamToken, "ja", {"a\tb"}, true},
      {kStreamToken, "ja", {"a\nb"}, true},
      {kStreamToken, "ja", {"a\u0085b"}, true},
  };
  for (const Case& c : cases) {
    const std::optional<Kind> refusal = requestRefusal(c.token, c.language, c.terms);
    // Only the first 20 characters of the token are printed, because two of the cases are over
    // 8000 long.
    EXPECT_EQ(refusal.has_value(), c.refused) << c.token.substr(0, 20) << " " << c.language;
    if (refusal) EXPECT_EQ(*refusal, Kind::invalidConfiguration);
  }
}

// done is set on success and on failure alike, so a test that expects success has to check error
// as well.
struct StreamOutcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<Kind> kind() const {
    if (const auto* failure = exceptionAs<DirectDeepgramFailure>(error)) return failure->kind();
    return std::nullopt;
  }
  bool cancelled() const { return isCancellation(error); }
};

// Catches whatever the task throws, so an expected failure is stored instead of escaping into the
// scope. The outcome is held by reference and must outlive the task.
Task<void> streamOutcome(Task<void> task, StreamOutcome& outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

struct StreamHarness {
  StreamHarness() {
    DirectDeepgramStream::Configuration configuration;
    configuration.accessToken = kStreamToken;
    configuration.language = "ja";
    configuration.origin = "wss://stt.test";
    // Runs inside make(), so the socket field is already set when the harness constructor returns.
    configuration.makeSocket = [this](HTTPRequest request) {
      socket = std::make_shared<FakeProviderSocketForTesting>(std::move(request), executor);
      // Leaves the answer to the close request to each test, which delivers the metadata and the
      // close code itself.
      socket->answerCloseStream = false;
      return socket;
    };
    configuration.onResult = [this](const DirectDeepgramResult& result) {
      results.push_back(result);
    };
    configuration.onFailure = [this](const DirectDeepgramFailure& failure) {
      failures.push_back(failure.kind());
      // Destroys the stream from within its own failure handler, the case the posted report has to
      // survive.
      if (dropOnFailure) stream.reset();
    };
    stream = DirectDeepgramStream::make(std::move(configuration), executor);
  }

  void startStream() {
    runTaskForTesting(executor, stream->start());
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(stream->phase(), Phase::streaming);
  }
  // Returns once no job is ready to run. An outcome that is still not done is therefore waiting
  // for time to pass or for the provider.
  StreamOutcome& launch(Task<void> task) {
    // Held through unique_ptr so that references returned earlier stay valid when the vector
    // grows.
    outcomes.push_back(std::make_unique<StreamOutcome>());
    scope.spawn(streamOutcome(std::move(task), *outcomes.back()));
    executor.runUntilIdle();
    return *outcomes.back();
  }
  std::vector<std::uint8_t> chunk(std::size_t bytes) { return std::vector<std::uint8_t>(bytes, 1); }
  std::size_t keepAlives() const {
    std::size_t count = 0;
    // The comparison adds 0 or 1, so only texts that match exactly are counted.
    for (const std::string& text : socket->texts()) count += text == R"({"type":"KeepAlive"})";
    return count;
  }

  ManualExecutor executor;
  std::shared_ptr<FakeProviderSocketForTesting> socket;
  std::shared_ptr<DirectDeepgramStream> stream;
  std::vector<DirectDeepgramResult> results;
  std::vector<Kind> failures;
  // The failure handler lets go of the stream, as an owner may.
  bool dropOnFailure = false;
  std::vector<std::unique_ptr<StreamOutcome>> outcomes;
  // Declared last and so destroyed first, which ends waiting tasks before the outcomes and the
  // stream they refer to.
  TaskScope scope{executor};
};

// The harness is a separate base so that a test can also create more of them, each with its own
// clock, socket and stream.
class DirectDeepgramStreamLife : public ::testing::Test, public StreamHarness {};

TEST_F(DirectDeepgramStreamLife, StartsOnceAndRefusesOutOfPhaseOrMalformedSends) {
  // The chunk size is valid here, so the refusal comes from the idle phase and not from the audio
  // check.
  StreamOutcome& early = launch(stream->send(chunk(4800), {}));
  EXPECT_EQ(early.kind(), Kind::invalidState);
  startStream();
  EXPECT_TRUE(socket->resumed);
  EXPECT_EQ(launch(stream->start()).kind(), Kind::invalidState);
  // One length for each rule: empty, above the 4800-byte limit, and odd.
  for (std::size_t bytes : {0, 4801, 3})
    EXPECT_EQ(launch(stream->send(chunk(bytes), {})).kind(), Kind::invalidPCM) << bytes;
  EXPECT_TRUE(socket->binaries().empty());
  // A refused call is the caller's mistake and leaves the stream running.
  EXPECT_EQ(stream->phase(), Phase::streaming);
}

// 4800 bytes at 60000 bytes per second take 80 ms, so the second chunk must still wait after 79 ms
// and go out one millisecond later.
TEST_F(DirectDeepgramStreamLife, PacesChunksAt60000BytesPerSecond) {
  startStream();
  StreamOutcome& first = launch(stream->send(chunk(4800), {}));
  EXPECT_TRUE(first.done && !first.error);
  StreamOutcome& second = launch(stream->send(chunk(4800), {}));
  EXPECT_FALSE(second.done);
  // One chunk at a time, and no finish while one waits.
  EXPECT_EQ(launch(stream->send(chunk(2), {})).kind(), Kind::invalidState);
  EXPECT_EQ(launch(stream->finish()).kind(), Kind::invalidState);
  executor.advance(milliseconds(79));
  EXPECT_FALSE(second.done);
  executor.advance(milliseconds(1));
  EXPECT_TRUE(second.done && !second.error);
  const auto sent = socket->binaries();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].at - sent[0].at, milliseconds(80));
  // A 2-byte chunk holds the next one back for 33333 ns.
  executor.advance(milliseconds(80));
  // The second chunk left at 80 ms and the clock now stands at 160 ms, so its hold has just run
  // out and this chunk goes at once.
  EXPECT_TRUE(launch(stream->send(chunk(2), {})).done);
  StreamOutcome& small = launch(stream->send(chunk(2), {}));
  EXPECT_FALSE(small.done);
  executor.advance(Nanoseconds(33333));
  EXPECT_TRUE(small.done);
  const auto all = socket->binaries();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].at - all[2].at, Nanoseconds(33333));
}

// The callback's own exception type must reach the caller of send(), with nothing handed to the
// socket and the stream still usable.
TEST_F(DirectDeepgramStreamLife, BeforeDispatchRunsLastAndItsErrorPassesUnchanged) {
  startStream();
  StreamOutcome& refused = launch(stream->send(chunk(2), [] { throw std::runtime_error("gone"); }));
  EXPECT_TRUE(refused.done);
  EXPECT_THROW(std::rethrow_exception(refused.error), std::runtime_error);
  EXPECT_TRUE(socket->binaries().empty());
  EXPECT_EQ(stream->phase(), Phase::streaming);
}

TEST_F(DirectDeepgramStreamLife, SendsOneKeepAliveAfterFourIdleSecondsAndNoneWhileAudioFlows) {
  startStream();
  // One chunk every 100 ms is slower than the 80 ms pacing, so no send waits. The 40 chunks leave
  // at 0 to 3.9 s and the loop ends at 4.0 s, where the first tick sees only 0.1 s of idle time.
  for (int i = 0; i < 40; ++i) {
    launch(stream->send(chunk(4800), {}));
    executor.advance(milliseconds(100));
  }
  EXPECT_EQ(keepAlives(), 0u);
  // Audio stops at 3.9 s; the keep-alive ticks at 4, 8, 12 s: idle 4.1 s by 8 s.
  executor.advance(milliseconds(4000));
  EXPECT_EQ(keepAlives(), 1u);
  // The keep-alive at 8 s counts as activity, so the idle time at 12 s is exactly 4 s. That is
  // enough for another one.
  executor.advance(seconds(4));
  EXPECT_EQ(keepAlives(), 2u);
}

TEST_F(DirectDeepgramStreamLife, FinishCompletesOnTerminalMetadataAndNormalClose) {
  startStream();
  socket->deliver(json{{"type", "Metadata"}});  // before finishing: does not count
  executor.runUntilIdle();
  StreamOutcome& finishing = launch(stream->finish());
  // Joins the finish already in progress, and one normal close must release both callers.
  StreamOutcome& second = launch(stream->finish());
  EXPECT_EQ(socket->texts().back(), R"({"type":"CloseStream"})");
  // Results that arrive after the close request still have to reach the result handler.
  socket->deliver(json{{"type", "Results"},
                       {"start", 1.0},
                       {"duration", 0.5},
                       {"is_final", true},
                       {"channel", {{"alternatives", {{{"transcript", "最後"}}}}}}});
  socket->deliver(json{{"type", "Metadata"}});
  executor.runUntilIdle();
  // The metadata alone does not complete the stream, which also waits for the socket to close
  // normally.
  EXPECT_FALSE(finishing.done);
  socket->end(1000);
  executor.runUntilIdle();
  EXPECT_TRUE(finishing.done && !finishing.error);
  EXPECT_TRUE(second.done && !second.error);
  EXPECT_EQ(stream->phase(), Phase::complete);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, "最後");
  EXPECT_TRUE(socket->closed);
  // Finishing a completed stream returns at once.
  EXPECT_TRUE(launch(stream->finish()).done);
  // No keep-alive while finishing, none after.
  executor.advance(seconds(20));
  EXPECT_EQ(keepAlives(), 0u);
  EXPECT_TRUE(failures.empty());
}

// Each case breaks the ending in a different way after the close request was sent. Both the
// waiting finish() and the failure handler must receive the same kind, and the socket must be
// closed.
TEST_F(DirectDeepgramStreamLife, EachFinalisationFaultFailsTheStream) {
  struct Case {
    const char* name;
    std::function<void(FakeProviderSocketForTesting&)> provider;
    Kind expected;
  };
  const Case cases[] = {
      {"close without metadata", [](auto& s) { s.end(1000); }, Kind::finalizationFailed},
      {"metadata then close 1011",
       [](auto& s) {
         s.deliver(json{{"type", "Metadata"}});
         s.end(1011);
       },
       Kind::finalizationFailed},
      {"no close", [](auto&) {}, Kind::finalizationTimedOut},
      {"error",
       [](auto& s) {
         s.deliver(json{{"type", "Error"}});
       },
       Kind::providerFailed},
      {"oversize", [](auto& s) { s.deliver(std::string(262145, ' ')); }, Kind::invalidResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stream ends only once, so each case needs its own.
    StreamHarness fresh;
    fresh.startStream();
    StreamOutcome& finishing = fresh.launch(fresh.stream->finish());
    c.provider(*fresh.socket);
    fresh.executor.runUntilIdle();
    if (c.expected == Kind::finalizationTimedOut) {
      // The default finish timeout is 10 s: nothing may happen at 9999 ms, and the failure comes
      // with the next millisecond.
      fresh.executor.advance(milliseconds(9999));
      EXPECT_FALSE(finishing.done);
      fresh.executor.advance(milliseconds(1));
    }
    EXPECT_TRUE(finishing.done);
    EXPECT_EQ(finishing.kind(), c.expected);
    EXPECT_EQ(fresh.failures, std::vector<Kind>{c.expected});
    EXPECT_TRUE(fresh.socket->closed);
  }
}

TEST_F(DirectDeepgramStreamLife, ProviderErrorWhileStreamingFailsOnceThroughTheCallback) {
  startStream();
  socket->deliver(json{{"type", "Error"}, {"description", "x"}});
  executor.runUntilIdle();
  EXPECT_EQ(failures, std::vector<Kind>{Kind::providerFailed});
  EXPECT_TRUE(socket->closed);
  // Calls after the failure repeat the stored reason instead of a general invalidState.
  EXPECT_EQ(launch(stream->send(chunk(2), {})).kind(), Kind::providerFailed);
  EXPECT_EQ(launch(stream->finish()).kind(), Kind::providerFailed);
  // Cancelling a failed stream changes nothing and adds no second report.
  stream->cancel();
  EXPECT_EQ(failures.size(), 1u);
}

// The failure report is posted as a later job, so the owner can let go of the stream before that
// job runs or from inside it. In the first case the job finds its weak pointer empty and reports
// nothing; in the second the handler finishes although the stream that stored it is gone.
TEST(DirectDeepgramStreamOwner, DroppingTheStreamAroundItsFailureReportIsSafe) {
  struct Case {
    const char* name;
    bool dropBeforeReport;
    bool dropInReport;
    std::vector<Kind> reported;
  };
  const Case cases[] = {
      {"dropped before the report runs", true, false, {}},
      {"dropped by the report", false, true, {Kind::providerFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamHarness h;
    h.dropOnFailure = c.dropInReport;
    h.startStream();
    h.socket->deliver(json{{"type", "Error"}, {"description", "x"}});
    // Runs after the receive task consumed the error and posted the report.
    if (c.dropBeforeReport) h.executor.post([&h] { h.stream.reset(); });
    h.executor.runUntilIdle();
    // The harness holds its own reference to the socket, so this can be checked after the stream
    // is destroyed.
    EXPECT_TRUE(h.socket->closed);
    EXPECT_EQ(h.stream, nullptr);
    EXPECT_EQ(h.failures, c.reported);
  }
}

// Covers a ping that fails and one that stays unanswered for the 10 s handshake timeout. The error
// comes out of start(), and the failure handler must stay silent because streaming never began.
TEST_F(DirectDeepgramStreamLife, HandshakeFailuresReachOnlyStart) {
  socket->failPing = true;
  StreamOutcome& failed = launch(stream->start());
  EXPECT_EQ(failed.kind(), Kind::connectionFailed);
  EXPECT_TRUE(socket->closed);

  StreamHarness slow;
  slow.socket->holdPing = true;
  StreamOutcome& timedOut = slow.launch(slow.stream->start());
  slow.executor.advance(seconds(10));
  EXPECT_EQ(timedOut.kind(), Kind::connectionTimedOut);
  // A ping answered after the timeout must leave the stream failed instead of opening it.
  slow.socket->answerPing();
  slow.executor.runUntilIdle();
  EXPECT_EQ(slow.stream->phase(), Phase::failed);
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(slow.failures.empty());
}

TEST_F(DirectDeepgramStreamLife, CancellingTheStartingTaskCancelsTheStream) {
  socket->holdPing = true;
  StreamOutcome& starting = launch(stream->start());
  scope.cancelAll();
  // The canceller only posts the cancel as a job, so the executor has to run before the phase
  // changes.
  executor.runUntilIdle();
  EXPECT_TRUE(starting.cancelled());
  EXPECT_EQ(stream->phase(), Phase::cancelled);
  EXPECT_TRUE(socket->closed);
  EXPECT_TRUE(launch(stream->finish()).cancelled());
}

}  // namespace
}  // namespace norvale
