/*
 * Drives the socket in virtual time against a fake service API and fake provider sockets.
 * `SocketHarness` owns the manual executor, the fakes, the shared final buffer and a receive loop
 * that parses what the socket emits into `events`. A test calls `make()`, adjusts the fakes, calls
 * `open()`, sends frames as a header followed by its binary, and plays the provider with `deliver`
 * or `answerPing`. Timers fire only when the test advances the clock, so limits can be checked
 * exactly at their edge. Tests with a table of cases build a new harness for each case, so no
 * credit, gap or buffered final carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "features/recording/direct-stt/DirectCaptureSocket.h"
#include "features/recording/direct-stt/DirectSttFakesForTesting.h"
#include "features/recording/direct-stt/DirectSttFinalBuffer.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Failure = AudioCaptureFailure::Kind;

constexpr const char* kSocketSession = "11111111-1111-4111-8111-111111111111";
constexpr const char* kSegmentA = "22222222-2222-4222-8222-222222222222";
constexpr const char* kSegmentB = "22222222-2222-4222-8222-333333333333";
// The first four characters also go into the proof, so this grant pairs with "proof-3333" and the
// next with "proof-4444"; the receipt matrix compares against the literal.
constexpr const char* kGrantA = "33333333-3333-4333-8333-333333333333";
constexpr const char* kGrantB = "44444444-4444-4444-8444-444444444444";

// What became of one socket call that runs as its own task. While `done` is false the call is
// still suspended, which is how a test tells a waiting send from one that ended.
struct SocketOutcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<Failure> failure() const { return AudioCaptureFailure::kindOf(error); }
  bool cancelled() const { return isCancellation(error); }
};

// Catches whatever the call throws, so a failure is recorded for the test instead of escaping into
// the scope. `outcome` is held by reference across the suspension and must outlive the task.
Task<void> socketOutcome(Task<void> task, SocketOutcome& outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.done = true;
}

// Session and generation must match those set in `make()`; only the grant id, the language and the
// lifetime vary between tests.
json grantReply(const std::string& id, const std::string& language, std::int64_t expiresIn = 30) {
  return {{"session_id", kSocketSession},
          {"capture_generation", 3},
          {"grant_id", id},
          {"grant_proof", "proof-" + id.substr(0, 4)},
          {"access_token", "tok.en.x"},
          {"expires_in", expiresIn},
          {"language", language},
          {"terms", json::array({"議事録"})}};
}

// The same `grant` and `n` give the same id and row each time, so a test can tell batches apart by
// their rows alone. The proof is formed as in `grantReply`.
DirectSttFinalBuffer::Final finalRow(const std::string& grant, int n) {
  DirectSttFinalBuffer::Final final;
  final.grantID = grant;
  final.grantProof = "proof-" + grant.substr(0, 4);
  final.utteranceID = DirectCaptureSocket::utteranceID("row/" + std::to_string(n));
  final.row = json{{"id", final.utteranceID}, {"text", std::to_string(n)}}.dump();
  return final;
}

// Confirms each row of the upload by its id. The socket removes a batch only when none of its ids
// is missing from the reply.
json acceptAll(const FakeDirectSttAPIForTesting::Call& call) {
  json results = json::array();
  for (const json& row : call.body->at("results"))
    results.push_back({{"utterance_id", row.at("id")}});
  return {{"session_id", kSocketSession}, {"results", results}};
}

// Kept apart from the gtest fixture so that a table-driven test can construct one per case inside
// its loop.
struct SocketHarness {
  SocketHarness() {
    // Calls other than uploads get a grant that differs from the initial one in id and language
    // (`kGrantB`, "en" against `kGrantA`, "ja"), so a renewal shows in the result.
    api->respond = [](const FakeDirectSttAPIForTesting::Call& call) -> json {
      if (call.path.ends_with("/direct-transcript")) return acceptAll(call);
      return grantReply(kGrantB, "en");
    };
  }

  DirectSttGrant grant(const std::string& id = kGrantA, Nanoseconds openFor = seconds(28),
                       const std::string& token = "tok.en.x") {
    DirectSttGrant g;
    g.id = id;
    g.proof = "proof-" + id.substr(0, 4);
    g.token = token;
    g.language = "ja";
    // Counted on the continuous clock from the moment of the call. With `openFor` zero the grant
    // has already lapsed when the socket receives it.
    g.openUntil = executor.clock().now(ClockKind::continuous) + openFor;
    return g;
  }

  // Only constructs the socket; nothing is announced until `open()`, which leaves room to change
  // the API's delay or replies in between. The callbacks capture the harness, so it has to outlive
  // the socket.
  void make(std::set<AudioSource> sources = {AudioSource::microphone}, bool retained = false,
            std::optional<DirectSttGrant> initial = std::nullopt) {
    DirectCaptureSocket::Parameters p;
    p.session = kSocketSession;
    p.generation = 3;
    p.sources = std::move(sources);
    p.originNS = originNS;
    p.api = api;
    p.grant = initial ? *initial : grant();
    p.retainedAudio = retained;
    p.resultBuffer = buffer;
    p.nowNS = [this] { return nowNS(); };
    p.makeProviderSocket = [this](HTTPRequest request) {
      auto provider = std::make_shared<FakeProviderSocketForTesting>(std::move(request), executor);
      // Copied when the provider socket is made: setting `holdPings` later affects only
      // connections opened after that.
      provider->holdPing = holdPings;
      providers.push_back(provider);
      return provider;
    };
    p.providerOrigin = "wss://stt.test";
    // Reads the member at each call, so a test can withdraw access while a worker is suspended and
    // see what the check after the suspension does.
    p.authorize = [this] {
      if (authorizeFailure) throw AudioCaptureFailure(*authorizeFailure);
    };
    p.executor = &executor;
    socket = DirectCaptureSocket::make(std::move(p));
  }

  // Runs until nothing is left to do without moving the clock, so on return the opening events are
  // already in `events`.
  void open() {
    socket->resume();
    scope.spawn(receiveLoop());
    executor.runUntilIdle();
  }

  // Collects events until the wait is cancelled. Only cancellation is caught, so another error
  // would not pass for an orderly end, and `receiveCancelled` stays false until then.
  Task<void> receiveLoop() {
    try {
      while (true) {
        auto next = socket->receive();
        AudioSocketMessage message = co_await std::move(next);
        const auto& bytes = std::get<std::vector<std::uint8_t>>(message);
        events.push_back(json::parse(bytes.begin(), bytes.end()));
      }
    } catch (const CancellationError&) {
      receiveCancelled = true;
    }
  }

  // Serves both as the socket's clock and as the default time of a frame, so a frame is exactly as
  // old as the clock has moved since its header was built.
  std::uint64_t nowNS() const {
    return static_cast<std::uint64_t>(executor.clock().now(ClockKind::uptime).count());
  }

  // Starts the call and runs it as far as it gets without time passing; it may still be suspended
  // on return. The outcomes are held by pointer so that returned references stay valid when the
  // vector grows.
  SocketOutcome& launch(Task<void> task) {
    outcomes.push_back(std::make_unique<SocketOutcome>());
    scope.spawn(socketOutcome(std::move(task), *outcomes.back()));
    executor.runUntilIdle();
    return *outcomes.back();
  }

  // Describes a valid frame that tests then alter. The default 2400 samples at 24000 Hz last 100
  // ms and take 4800 bytes, two per sample. Sample position and time travel as decimal strings,
  // the other numbers as JSON numbers.
  json header(AudioSource source, std::int64_t sequence, std::int64_t sample,
              std::int64_t count = 2400, std::optional<std::uint64_t> monoNS = std::nullopt,
              const char* segment = kSegmentA) {
    return {{"type", "AUDIO_FRAME"},
            {"session_id", kSocketSession},
            {"source", rawValue(source)},
            {"connection_generation", 1},
            {"frame_sequence", sequence},
            {"segment_id", segment},
            {"source_first_sample", std::to_string(sample)},
            {"source_mono_start_ns", std::to_string(monoNS.value_or(nowNS()))},
            {"sample_rate", 24000},
            {"sample_count", count},
            {"capture_generation", 3},
            {"lease_version", 1},
            {"binary_bytes", count * 2}};
  }

  // The header and its PCM; the outcome of the binary message.
  SocketOutcome& sendFrame(const json& frameHeader) {
    // The header has to pass by itself, so a failure in the returned outcome belongs to the
    // binary; that is where a lack of credit shows.
    SocketOutcome& text = launch(socket->send(frameHeader.dump()));
    EXPECT_TRUE(text.done && !text.error);
    const auto bytes = static_cast<std::size_t>(frameHeader.at("sample_count").get<int>()) * 2;
    return launch(socket->send(std::vector<std::uint8_t>(bytes, 7)));
  }

  std::vector<json> ofType(const std::string& type) const {
    std::vector<json> result;
    for (const json& event : events)
      if (event.at("type") == type) result.push_back(event);
    return result;
  }
  // Matching the end of the path keeps grant requests ("/direct-stt") apart from uploads
  // ("/direct-transcript").
  std::size_t callsTo(const std::string& suffix) const {
    std::size_t count = 0;
    for (const auto& call : api->calls) count += call.path.ends_with(suffix);
    return count;
  }

  ManualExecutor executor;
  std::uint64_t originNS = 0;
  bool holdPings = false;
  std::optional<Failure> authorizeFailure;
  std::shared_ptr<FakeDirectSttAPIForTesting> api = std::make_shared<FakeDirectSttAPIForTesting>();
  std::shared_ptr<DirectSttFinalBuffer> buffer = std::make_shared<DirectSttFinalBuffer>();
  std::vector<std::shared_ptr<FakeProviderSocketForTesting>> providers;
  std::shared_ptr<DirectCaptureSocket> socket;
  std::vector<json> events;
  bool receiveCancelled = false;
  std::vector<std::unique_ptr<SocketOutcome>> outcomes;
  // Declared last so that it is destroyed first: its tasks refer to `outcomes`, `events` and the
  // harness itself, which must still exist when they end.
  TaskScope scope{executor};
};

class DirectCaptureSocketTest : public ::testing::Test, public SocketHarness {};

TEST_F(DirectCaptureSocketTest, ResumeAnnouncesLanguageAndCreditOnceAndOpensEachSource) {
  make({AudioSource::microphone, AudioSource::system});
  // A send before `resume()` ends as cancelled, not as a capture failure, although the header
  // itself is valid.
  SocketOutcome& early = launch(socket->send(header(AudioSource::microphone, 0, 0).dump()));
  EXPECT_TRUE(early.cancelled());
  open();
  // The second call must add neither events nor connections; the counts below would show either.
  socket->resume();
  executor.runUntilIdle();
  ASSERT_EQ(events.size(), 2u);
  // The language comes first and numbering starts at 0. `request_id` is null because nobody asked
  // for this one; the answer to a change carries the id of its request.
  EXPECT_EQ(events[0], (json{{"type", "ASR_LANGUAGE"},
                             {"session_id", kSocketSession},
                             {"event_sequence", 0},
                             {"payload", {{"language", "ja"}, {"request_id", nullptr}}}}));
  EXPECT_EQ(events[1].at("event_sequence"), 1);
  EXPECT_EQ(events[1].at("payload"),
            (json{{"credit_frames", 100}, {"continuous_lease_renewal", true}}));
  EXPECT_EQ(providers.size(), 2u);
  EXPECT_EQ(socket->closeCode(), 0);
}

TEST_F(DirectCaptureSocketTest, RefusesTheHundredAndFirstFrameUntilOneIsAcknowledged) {
  holdPings = true;  // the provider stream never starts: nothing is acknowledged
  make();
  open();
  // Uses up the opening credit of 100. The positions follow on from one another (0, 2400, 4800 and
  // so on), so the whole queue belongs to one connection.
  for (int i = 0; i < 100; ++i) {
    SocketOutcome& sent = sendFrame(header(AudioSource::microphone, i, i * 2400));
    ASSERT_TRUE(sent.done && !sent.error) << i;
  }
  SocketOutcome& refused = sendFrame(header(AudioSource::microphone, 100, 240000));
  EXPECT_EQ(refused.failure(), Failure::invalidPCM);
  // The refused binary leaves its header pending: the next text is refused too.
  EXPECT_EQ(launch(socket->send(header(AudioSource::microphone, 100, 240000).dump())).failure(),
            Failure::invalidPCM);

  // Lets the stream start. Frame 0 goes out and its acknowledgement returns one credit, which the
  // binary at the end of the test spends on the header still pending for frame 100.
  providers[0]->answerPing();
  executor.runUntilIdle();
  const auto flow = ofType("FLOW_CONTROL");
  ASSERT_GE(flow.size(), 2u);
  EXPECT_EQ(flow[1].at("payload").at("credit_frames"), 1);
  EXPECT_EQ(ofType("FRAME_ACCEPTED")[0].at("payload"), (json{{"source", "MIC"},
                                                             {"frame_sequence", 0},
                                                             {"connection_generation", 1},
                                                             {"durable", false}}));
  SocketOutcome& accepted =
      launch(socket->send(std::vector<std::uint8_t>(4800, 1)));  // completes the pending header
  EXPECT_TRUE(accepted.done && !accepted.error);
}

TEST_F(DirectCaptureSocketTest, ChecksEveryHeaderFieldAndMessageKind) {
  make();
  open();
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  // The position limit applies to the end of the frame: 9007199254738591 + 2400 is 2^53 - 1 and
  // passes, while one sample more is refused. Likewise 2147481226 + 2400 is 2^31 - 22, one past
  // the old limit. Numbers are judged by value, so 2400.0 counts as 2400, but `true` is not a
  // number, and "-0" reads as 0.
  const Case cases[] = {
      {"as built", [](json&) {}, true},
      {"2400 samples", [](json& h) { h["sample_count"] = 2400; }, true},
      {"2401 samples", [](json& h) { h["sample_count"] = 2401; }, false},
      {"0 samples", [](json& h) { h["sample_count"] = 0; }, false},
      {"count as 2400.0", [](json& h) { h["sample_count"] = 2400.0; }, true},
      {"count as true", [](json& h) { h["sample_count"] = true; }, false},
      {"past the old 2^31 - 23 limit", [](json& h) { h["source_first_sample"] = "2147481226"; },
       true},
      {"last position below 2^53", [](json& h) { h["source_first_sample"] = "9007199254738591"; },
       true},
      {"past 2^53 - 1", [](json& h) { h["source_first_sample"] = "9007199254738592"; }, false},
      {"first sample as a number", [](json& h) { h["source_first_sample"] = 480; }, false},
      {"negative first sample", [](json& h) { h["source_first_sample"] = "-1"; }, false},
      {"-0 first sample", [](json& h) { h["source_first_sample"] = "-0"; }, true},
      {"mono time as a number", [](json& h) { h["source_mono_start_ns"] = 5; }, false},
      {"upper-case segment",
       [](json& h) { h["segment_id"] = "22222222-2222-4222-8222-22222222222A"; }, false},
      {"source mic", [](json& h) { h["source"] = "mic"; }, false},
      {"generation 0", [](json& h) { h["connection_generation"] = 0; }, false},
      {"negative sequence", [](json& h) { h["frame_sequence"] = -1; }, false},
  };
  for (const Case& c : cases) {
    json h = header(AudioSource::microphone, 0, 0);
    c.change(h);
    SocketOutcome& text = launch(socket->send(h.dump()));
    EXPECT_EQ(text.done && !text.error, c.accepted) << c.name;
    if (c.accepted) {
      // Completes it, so the next case starts without a pending header.
      const auto bytes = static_cast<std::size_t>(h.at("sample_count").get<double>()) * 2;
      EXPECT_FALSE(launch(socket->send(std::vector<std::uint8_t>(bytes, 0))).error) << c.name;
    } else {
      // A refused header is not kept as pending, so the next case can follow without a binary in
      // between.
      EXPECT_EQ(text.failure(), Failure::invalidPCM) << c.name;
    }
  }

  // Well-formed JSON that is no accepted message is an `invalidPCM` failure: an unknown type, a
  // language change without its request id, or an array in place of an object.
  EXPECT_EQ(
      launch(socket->send(json{{"type", "RELAY_INPUT_END"}, {"request_id", "x"}}.dump())).failure(),
      Failure::invalidPCM);
  EXPECT_EQ(
      launch(socket->send(json{{"type", "SET_ASR_LANGUAGE"}, {"language", "en"}}.dump())).failure(),
      Failure::invalidPCM);
  EXPECT_EQ(launch(socket->send(std::string("[1]"))).failure(), Failure::invalidPCM);
  SocketOutcome& notJSON = launch(socket->send(std::string("{")));
  // Text that does not parse fails too, but with an error that is not an `AudioCaptureFailure`.
  EXPECT_TRUE(notJSON.error && !notJSON.failure());
  // A binary with no header before it has no frame to belong to.
  EXPECT_EQ(launch(socket->send(std::vector<std::uint8_t>(2, 0))).failure(), Failure::invalidPCM);
  // A frame of a source that is not captured, or of the wrong length.
  launch(socket->send(header(AudioSource::system, 0, 0).dump()));
  EXPECT_EQ(launch(socket->send(std::vector<std::uint8_t>(4800, 0))).failure(),
            Failure::invalidPCM);
}

TEST_F(DirectCaptureSocketTest, AudioOlderThanTwoSecondsBecomesAGap) {
  make();
  open();
  // Moves the clock far enough that two seconds can be subtracted from the unsigned time.
  executor.advance(seconds(5));
  const std::uint64_t now = nowNS();
  // One nanosecond over the limit. The frame is dropped but still acknowledged, since its credit
  // would otherwise be lost to the sender for good.
  sendFrame(header(AudioSource::microphone, 0, 0, 2400, now - 2'000'000'001));
  EXPECT_TRUE(providers[0]->binaries().empty());
  ASSERT_EQ(ofType("GAP").size(), 1u);
  // The times come from the sample positions, 0 and 2400 at 24 kHz giving 0 and 100 ms, and not
  // from the frame's monotonic time, which is almost three seconds.
  EXPECT_EQ(
      ofType("GAP")[0].at("payload"),
      (json{
          {"source", "MIC"}, {"start_ms", 0}, {"end_ms", 100}, {"reason", "DIRECT_STT_BACKLOG"}}));
  EXPECT_EQ(ofType("FRAME_ACCEPTED").size(), 1u);
  EXPECT_TRUE(socket->incomplete());

  // Exactly two seconds old still goes out. The dropped frame left no position on the connection,
  // so sample 25 is simply its first and goes to the same provider.
  sendFrame(header(AudioSource::microphone, 1, 25, 1, now - 2'000'000'000));
  EXPECT_EQ(providers[0]->binaries().size(), 1u);
  EXPECT_EQ(ofType("GAP").size(), 1u);
  EXPECT_EQ(ofType("FRAME_ACCEPTED").size(), 2u);
}

TEST_F(DirectCaptureSocketTest, ADiscontinuityFinishesTheConnectionAndOpensAnother) {
  make();
  open();
  sendFrame(header(AudioSource::microphone, 0, 0));
  // As long as the frame itself lasts, so pacing does not hold back the next one and only the
  // change of position or segment decides what happens.
  executor.advance(milliseconds(100));
  sendFrame(header(AudioSource::microphone, 1, 2400));  // continues: same stream
  executor.advance(milliseconds(100));
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0]->binaries().size(), 2u);

  // The connection expects 2400 + 2400 = 4800. Any other position would shift the provider's times
  // against the recording, so the old stream is finished and a new one takes the frame.
  sendFrame(header(AudioSource::microphone, 2, 4801));  // one sample off
  executor.advance(milliseconds(100));
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0]->texts().back(), R"({"type":"CloseStream"})");
  EXPECT_TRUE(providers[0]->closed);
  EXPECT_EQ(providers[1]->binaries().size(), 1u);

  // A new segment retires it even when the sample continues.
  sendFrame(header(AudioSource::microphone, 3, 7201, 2400, std::nullopt, kSegmentB));
  executor.advance(milliseconds(100));
  EXPECT_EQ(providers.size(), 3u);
  // Changing connections on purpose loses nothing: four frames are acknowledged, no gap is
  // reported and the receipt would still be complete.
  EXPECT_EQ(ofType("FRAME_ACCEPTED").size(), 4u);
  EXPECT_TRUE(ofType("GAP").empty());
  EXPECT_FALSE(socket->incomplete());
}

TEST_F(DirectCaptureSocketTest, AFailedSendRestsTheSourceHalfASecond) {
  make();
  open();
  providers[0]->failSends = true;
  sendFrame(header(AudioSource::microphone, 0, 0));
  // The frame whose send failed is reported as a gap and acknowledged as well, so a broken
  // provider does not use up the sender's credit.
  EXPECT_EQ(ofType("GAP").size(), 1u);
  EXPECT_EQ(ofType("FRAME_ACCEPTED").size(), 1u);
  // At 400 ms the source still rests: the frame becomes a gap at once and no connection is
  // attempted.
  executor.advance(milliseconds(400));
  sendFrame(header(AudioSource::microphone, 1, 2400));
  EXPECT_EQ(ofType("GAP").size(), 2u);
  EXPECT_EQ(providers.size(), 1u);
  // Now 500 ms after the failure, the rest is over and the next frame opens a second connection.
  executor.advance(milliseconds(100));
  sendFrame(header(AudioSource::microphone, 2, 4800));
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[1]->binaries().size(), 1u);
  EXPECT_EQ(ofType("GAP").size(), 2u);
}

TEST_F(DirectCaptureSocketTest, LostAccessInvalidatesOnceWithoutAcknowledging) {
  holdPings = true;
  make();
  open();
  sendFrame(header(AudioSource::microphone, 0, 0));
  // The lease lapses while the worker waits for its provider stream.
  authorizeFailure = Failure::leaseExpired;
  // The worker resumes here and asks `authorize` again before it sends. Without that check the
  // queued frame would reach the provider after the lease was lost.
  providers[0]->answerPing();
  executor.runUntilIdle();
  const auto invalidated = ofType("INVALIDATED");
  ASSERT_EQ(invalidated.size(), 1u);
  EXPECT_EQ(invalidated[0].at("payload"), (json{{"reason", "ACCESS_REVOKED"}, {"generation", 0}}));
  // Unlike a provider failure, lost access neither acknowledges the frame nor calls it a gap; the
  // worker just ends and `INVALIDATED` is the only report.
  EXPECT_TRUE(ofType("FRAME_ACCEPTED").empty());
  EXPECT_TRUE(ofType("GAP").empty());
  EXPECT_EQ(socket->workerCountForTesting(), 0u);
  EXPECT_TRUE(providers[0]->binaries().empty());
}

TEST_F(DirectCaptureSocketTest, AProviderFailureRestsItsSourceHalfASecond) {
  make({AudioSource::microphone, AudioSource::system});
  open();
  sendFrame(header(AudioSource::microphone, 0, 0));
  // Ends the microphone's connection although its frame was sent and acknowledged. Results for
  // that audio can no longer arrive, so the socket counts as incomplete even without a gap.
  providers[0]->deliver(json{{"type", "Error"}});
  executor.runUntilIdle();
  EXPECT_TRUE(providers[0]->closed);
  EXPECT_TRUE(socket->incomplete());
  EXPECT_TRUE(ofType("GAP").empty());  // the failure alone reports nothing

  executor.advance(milliseconds(100));
  sendFrame(header(AudioSource::microphone, 1, 2400));
  sendFrame(header(AudioSource::system, 0, 0));  // the other source goes on
  ASSERT_EQ(ofType("GAP").size(), 1u);
  EXPECT_EQ(ofType("GAP")[0].at("payload").at("source"), "MIC");
  // Two microphone frames and one system frame. The second microphone frame fell into the rest
  // period and was acknowledged as a gap.
  EXPECT_EQ(ofType("FRAME_ACCEPTED").size(), 3u);
  EXPECT_EQ(providers[1]->binaries().size(), 1u);

  // 100 + 400 ms since the failure: the microphone may connect again and gets the third provider,
  // after the two opened at the start.
  executor.advance(milliseconds(400));
  sendFrame(header(AudioSource::microphone, 2, 4800));
  ASSERT_EQ(providers.size(), 3u);
  EXPECT_EQ(providers[2]->binaries().size(), 1u);
}

TEST_F(DirectCaptureSocketTest, AFullFinalBufferTurnsANewFinalIntoAGap) {
  // 256 finals fill the buffer. The clock does not move during this test, so no upload makes room
  // before the new final arrives.
  for (int i = 0; i < 256; ++i) buffer->pending.push_back(finalRow(kGrantA, i));
  originNS = nowNS() - 2'000'000'000;  // the frame at sample 48000 is 2 s in
  make();
  open();
  sendFrame(header(AudioSource::microphone, 0, 48000));
  providers[0]->deliver(json{{"type", "Results"},
                             {"start", 0},
                             {"duration", 0.05},
                             {"is_final", true},
                             {"channel", {{"alternatives", {{{"transcript", "満杯"}}}}}}});
  executor.runUntilIdle();
  // The text is still shown to the user's side as an event; only its storage fails. The gap marks
  // the place: result time 0 plus the frame's 2 s gives 2000 ms.
  EXPECT_EQ(ofType("TRANSCRIPT_DELTA").size(), 1u);
  ASSERT_EQ(ofType("GAP").size(), 1u);
  EXPECT_EQ(ofType("GAP")[0].at("payload").at("start_ms"), 2000);
  EXPECT_EQ(buffer->pending.size(), 256u);
  EXPECT_TRUE(socket->incomplete());
}

TEST_F(DirectCaptureSocketTest, SourcesNeedingAGrantAtOnceShareOneRequest) {
  // The socket's grant has lapsed and its token cannot open a stream, so no
  // connection was made at resume: both sources ask for a grant.
  make({AudioSource::microphone, AudioSource::system}, false,
       grant(kGrantA, seconds(0), "not-a-token"));
  // Keeps the first grant request under way while the second source asks, which is when a second
  // request could wrongly be made.
  api->delay = milliseconds(50);
  open();
  EXPECT_TRUE(providers.empty());
  sendFrame(header(AudioSource::microphone, 0, 0));
  sendFrame(header(AudioSource::system, 0, 0));
  executor.advance(milliseconds(50));
  executor.runUntilIdle();
  EXPECT_EQ(callsTo("/direct-stt"), 1u);
  // `retained_audio` is left out when it is off; the language test shows it present when on.
  EXPECT_EQ(api->calls[0].body, (json{{"capture_generation", 3}}));
  EXPECT_EQ(providers.size(), 2u);
  // The reply replaces the socket's own grant, so later connections use it too and do not ask
  // again.
  EXPECT_EQ(socket->grantForTesting().id, kGrantB);
  EXPECT_EQ(ofType("FRAME_ACCEPTED").size(), 2u);
  EXPECT_TRUE(ofType("GAP").empty());
}

TEST_F(DirectCaptureSocketTest, AdoptsResultsOnTheRecordingTimelineAndBuffersFinalsOnce) {
  originNS = nowNS();
  make({AudioSource::microphone}, true);
  open();
  // The connection's first frame starts 250 ms after the origin (sample 6000)
  // and it carries 600 ms, up to 850 ms.
  executor.advance(milliseconds(250));
  for (int i = 0; i < 6; ++i) {
    sendFrame(header(AudioSource::microphone, i, 6000 + i * 2400));
    executor.advance(milliseconds(100));
  }
  ASSERT_EQ(providers[0]->binaries().size(), 6u);
  auto results = [](double start, double duration, bool final, const std::string& text,
                    json words = json::array()) {
    return json{{"type", "Results"},
                {"start", start},
                {"duration", duration},
                {"is_final", final},
                {"channel", {{"alternatives", {{{"transcript", text}, {"words", words}}}}}}};
  };
  providers[0]->deliver(results(0.1, 0.5, false, "こんにちは"));
  providers[0]->deliver(results(0.1, 0.5, true, "こんにちは", {{{"speaker", 40000}}}));
  // The same final once more: it is emitted again, but its utterance id is already buffered, so it
  // is not stored twice.
  providers[0]->deliver(results(0.1, 0.5, true, "こんにちは", {{{"speaker", 40000}}}));
  // 600 ms of audio were sent and a result may end up to 1 ms beyond that. 601 ms passes and 602
  // ms is ignored, so five results give four events.
  providers[0]->deliver(results(0.0, 0.601, true, "at the bound"));
  providers[0]->deliver(results(0.0, 0.602, true, "past the audio sent"));
  executor.runUntilIdle();
  const auto deltas = ofType("TRANSCRIPT_DELTA");
  ASSERT_EQ(deltas.size(), 4u);
  const json& interim = deltas[0].at("payload");
  // Provider times count from the connection's first sample: 6000 / 24000 is 250 ms, so 0.1 s to
  // 0.6 s becomes 350 to 850 ms.
  EXPECT_EQ(interim.at("start_ms"), 350);
  EXPECT_EQ(interim.at("end_ms"), 850);
  EXPECT_EQ(interim.at("final"), false);
  // The key holds position, times and text but not whether the result is final, so a final with
  // the same text and times replaces its interim under one id.
  EXPECT_EQ(deltas[1].at("payload").at("utterance_id"), interim.at("utterance_id"));
  EXPECT_EQ(deltas[1].at("payload").at("final"), true);
  const std::string key = std::string(kSocketSession) + "/3/MIC/6000/350/850/こんにちは";
  EXPECT_EQ(interim.at("utterance_id"), DirectCaptureSocket::utteranceID(key));
  EXPECT_EQ(deltas[3].at("payload").at("end_ms"), 851);

  // Only 850 ms have passed since opening, less than the flush interval of a second, so the finals
  // are still here to inspect.
  ASSERT_EQ(buffer->pending.size(), 2u);
  const json row = json::parse(buffer->pending[0].row);
  // A speaker number above 32767 is capped; a result without words gets speaker 0, as the second
  // row shows.
  EXPECT_EQ(row.at("speaker"), 32767);
  EXPECT_EQ(row.at("text"), "こんにちは");
  EXPECT_EQ(row.at("stream").at("first_sample"), 6000);
  EXPECT_EQ(row.at("stream").at("first_mono_ns"), std::to_string(originNS + 250'000'000));
  EXPECT_EQ(row.at("stream").at("first_sample_count"), 2400);
  // The position after the last frame sent: 6000 + 6 * 2400 = 20400.
  EXPECT_EQ(row.at("stream").at("next_sample"), 20400);
  // A SHA-256 in hexadecimal, present because this socket was made with retained audio.
  EXPECT_EQ(row.at("stream").at("first_sample_sha256").get<std::string>().size(), 64u);
  EXPECT_EQ(json::parse(buffer->pending[1].row).at("speaker"), 0);
  EXPECT_EQ(buffer->pending[0].grantID, kGrantA);
}

// Pins the derivation to a fixed value. Any change to it would give a result that is sent again a
// new id, and the service could no longer recognise it. The third group starts with the version,
// 8, and the fourth with the variant bits.
TEST(DirectCaptureSocketIDs, UtteranceIDIsAVersion8UUIDFromSHA256) {
  EXPECT_EQ(DirectCaptureSocket::utteranceID("s/3/MIC/480/20/35/abc"),
            "f279c51a-d08b-8f7b-bf08-f20e48f50f18");
}

TEST_F(DirectCaptureSocketTest, UploadsFinalsInBatchesOfOneGrantAndAtMostSixteen) {
  for (int i = 0; i < 40; ++i) buffer->pending.push_back(finalRow(kGrantA, i));
  for (int i = 40; i < 42; ++i) buffer->pending.push_back(finalRow(kGrantB, i));
  // A last row of the first grant behind those of the second. Batches are cut from the front in
  // order, so it forms one of its own instead of joining the earlier rows.
  buffer->pending.push_back(finalRow(kGrantA, 42));
  make();
  open();
  // One batch leaves per second: 16, 16 and 8 of the first grant, then 2, then 1. The sixth second
  // finds the buffer empty and sends nothing.
  for (int tick = 0; tick < 6; ++tick) executor.advance(seconds(1));
  ASSERT_EQ(api->calls.size(), 5u);
  const std::size_t sizes[] = {16, 16, 8, 2, 1};
  const char* grants[] = {kGrantA, kGrantA, kGrantA, kGrantB, kGrantA};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& call = api->calls[i];
    EXPECT_TRUE(call.path.ends_with("/v1/capture-sessions/" + std::string(kSocketSession) +
                                    "/direct-transcript"));
    EXPECT_EQ(call.body->at("results").size(), sizes[i]);
    EXPECT_EQ(call.body->at("grant_id"), grants[i]);
    EXPECT_EQ(call.body->at("capture_generation"), 3);
    // The first row's id serves as the idempotency key, so the same batch has the same key
    // whenever it is sent.
    EXPECT_EQ(call.key, call.body->at("results")[0].at("id"));
  }
  EXPECT_TRUE(buffer->pending.empty());
}

TEST_F(DirectCaptureSocketTest, AFailedBatchIsResentFrozenUnderItsKey) {
  for (int i = 0; i < 3; ++i) buffer->pending.push_back(finalRow(kGrantA, i));
  int replies = 0;
  api->respond = [&](const FakeDirectSttAPIForTesting::Call& call) -> json {
    // Two of three ids are confirmed, yet the batch stays whole: removing two rows would change
    // the bytes that go out under the same key.
    if (++replies == 1) {
      json partial = acceptAll(call);
      partial["results"].erase(0);  // one id missing: refused
      return partial;
    }
    json all = acceptAll(call);
    // The ids are compared without regard to their order.
    std::reverse(all["results"].begin(), all["results"].end());  // any order
    return all;
  };
  make();
  open();
  executor.advance(seconds(1));
  ASSERT_EQ(buffer->pending.size(), 3u);
  // Finals arriving meanwhile do not join the batch already sent.
  buffer->pending.push_back(finalRow(kGrantA, 3));
  // The resend holds the original three rows although four are pending; the fourth goes out a
  // second later by itself.
  executor.advance(seconds(1));
  ASSERT_EQ(api->calls.size(), 2u);
  EXPECT_EQ(api->calls[1].body, api->calls[0].body);
  EXPECT_EQ(api->calls[1].key, api->calls[0].key);
  ASSERT_EQ(buffer->pending.size(), 1u);
  executor.advance(seconds(1));
  EXPECT_TRUE(buffer->pending.empty());
}

TEST_F(DirectCaptureSocketTest, AFlushThatLosesAccessInvalidatesAndStops) {
  buffer->pending.push_back(finalRow(kGrantA, 0));
  api->respond = [](const FakeDirectSttAPIForTesting::Call&) -> json { throw HTTPFailure(403); };
  make();
  open();
  // Long enough for three flushes, but a 403 ends the loop after the first. The final stays in the
  // buffer, which belongs to the capture generation and can outlive this socket.
  executor.advance(seconds(3));
  EXPECT_EQ(api->calls.size(), 1u);
  EXPECT_EQ(ofType("INVALIDATED").size(), 1u);
  EXPECT_EQ(buffer->pending.size(), 1u);
}

// The first four flags set up a case and the last three fields are what is expected. `closed` says
// whether the stop itself finished cleanly, `incomplete` whether anything was lost at any time; an
// earlier gap therefore gives both.
struct ReceiptCase {
  const char* name;
  bool gapFirst;
  bool audioQueued;
  bool flushFails;
  bool flushHangs;
  bool closed;
  bool incomplete;
  std::size_t finalsLeft;
};

TEST(DirectCaptureSocketStop, ReceiptMatrix) {
  const ReceiptCase cases[] = {
      {"all delivered", false, false, false, false, true, false, 0},
      {"an earlier gap", true, false, false, false, true, true, 0},
      {"audio still queued", false, true, false, false, false, true, 0},
      {"final flush fails", false, false, true, false, false, true, 1},
      {"final flush outlasts 15 s", false, false, false, true, false, true, 1},
  };
  for (const ReceiptCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketHarness h;
    // With the ping unanswered the stream never starts, so the frame sent below is still queued at
    // the stop.
    h.holdPings = c.audioQueued;
    h.buffer->pending.push_back(finalRow(kGrantA, 0));
    if (c.flushFails)
      h.api->respond = [](const FakeDirectSttAPIForTesting::Call&) -> json {
        throw HTTPFailure(503);
      };
    // One second more than the time allowed for stopping, so the reply can never arrive in time.
    if (c.flushHangs) h.api->delay = seconds(16);
    h.make();
    h.open();
    if (c.gapFirst)
      h.sendFrame(h.header(AudioSource::microphone, 0, 0, 2400, h.nowNS() - 3'000'000'000));
    if (c.audioQueued) h.sendFrame(h.header(AudioSource::microphone, 0, 0));
    const Nanoseconds stopAt = h.executor.clock().now(ClockKind::uptime);
    std::optional<DirectCaptureSocket::StopReceipt> receipt;
    // The coroutine takes the socket and the result as parameters, not captures: the lambda object
    // is gone after this statement, and captures would go with it.
    h.scope.spawn([](DirectCaptureSocket& socket,
                     std::optional<DirectCaptureSocket::StopReceipt>& out) -> Task<void> {
      auto stop = socket.stopReceipt();
      out = co_await std::move(stop);
    }(*h.socket, receipt));
    ASSERT_TRUE(h.executor.runUntil([&] { return receipt.has_value(); }, seconds(40)));
    // `wire()` leaves `incomplete` out, so that flag is checked on the receipt itself.
    EXPECT_EQ(receipt->wire(),
              (json{{"grant_id", kGrantA}, {"grant_proof", "proof-3333"}, {"closed", c.closed}}));
    EXPECT_EQ(receipt->incomplete, c.incomplete);
    EXPECT_EQ(h.buffer->pending.size(), c.finalsLeft);
    // Holds for the failing cases as well: a stuck upload or stream may delay the end of a
    // recording by 15 s at the most.
    EXPECT_LE(h.executor.clock().now(ClockKind::uptime) - stopAt, seconds(15));
  }
}

TEST_F(DirectCaptureSocketTest, AStreamThatDoesNotFinishLeavesTheReceiptOpenButFinishesTheOther) {
  make({AudioSource::microphone, AudioSource::system});
  open();
  sendFrame(header(AudioSource::microphone, 0, 0));
  sendFrame(header(AudioSource::system, 0, 0));
  providers[0]->answerCloseStream = false;  // the microphone's provider never finishes
  std::optional<DirectCaptureSocket::StopReceipt> receipt;
  scope.spawn([](DirectCaptureSocket& s,
                 std::optional<DirectCaptureSocket::StopReceipt>& out) -> Task<void> {
    auto stop = s.stopReceipt();
    out = co_await std::move(stop);
  }(*socket, receipt));
  // Without time passing, the system stream completes its close while the receipt still waits for
  // the microphone's; the two are finished side by side, not in turn.
  executor.runUntilIdle();
  EXPECT_FALSE(receipt);
  EXPECT_TRUE(providers[1]->closed);  // finished while the other waits
  EXPECT_EQ(providers[1]->closeCode(), 1000);
  // The silent stream is given up within 11 s and closed anyway, and the receipt reports it as not
  // closed.
  ASSERT_TRUE(executor.runUntil([&] { return receipt.has_value(); }, seconds(11)));
  EXPECT_FALSE(receipt->closed);
  EXPECT_TRUE(receipt->incomplete);
  EXPECT_TRUE(providers[0]->closed);
  // Sending is over once the receipt is asked for.
  EXPECT_EQ(launch(socket->send(header(AudioSource::microphone, 1, 2400).dump())).failure(),
            Failure::invalidState);
}

// The stop receipt is asked for while a frame waits for its pacing: the
// provider stream of that source is still finished (asked to close and
// waited for, so its last results arrive), not cut off.
TEST_F(DirectCaptureSocketTest, AStopDuringPacingStillFinishesTheProviderStream) {
  make();
  open();
  sendFrame(header(AudioSource::microphone, 0, 0));
  // Sent without moving the clock, so pacing holds it back behind the first frame's 100 ms of
  // audio.
  sendFrame(header(AudioSource::microphone, 1, 2400));
  ASSERT_EQ(providers.size(), 1u);
  // The first frame went out; the second waits for its turn.
  const auto binaries = [&] {
    std::size_t count = 0;
    for (const auto& sent : providers[0]->sent)
      count += std::holds_alternative<std::vector<std::uint8_t>>(sent.message);
    return count;
  };
  ASSERT_EQ(binaries(), 1u);
  ASSERT_EQ(socket->workerCountForTesting(), 1u);
  std::optional<DirectCaptureSocket::StopReceipt> receipt;
  scope.spawn([](DirectCaptureSocket& s,
                 std::optional<DirectCaptureSocket::StopReceipt>& out) -> Task<void> {
    auto stop = s.stopReceipt();
    out = co_await std::move(stop);
  }(*socket, receipt));
  ASSERT_TRUE(executor.runUntil([&] { return receipt.has_value(); }, seconds(11)));
  bool closeAsked = false;
  for (const auto& sent : providers[0]->sent) {
    const auto* text = std::get_if<std::string>(&sent.message);
    closeAsked = closeAsked || (text && *text == R"({"type":"CloseStream"})");
  }
  EXPECT_TRUE(closeAsked);
  // The normal close code shows that the stream went through its closing exchange.
  EXPECT_EQ(providers[0]->closeCode(), 1000);
  // The frame that never went out leaves the receipt open.
  EXPECT_EQ(binaries(), 1u);
  EXPECT_FALSE(receipt->closed);
  EXPECT_TRUE(receipt->incomplete);
}

TEST_F(DirectCaptureSocketTest, ADeliveredGapFrameIsReportedAndUnretainedRowsCarryNoDigest) {
  originNS = nowNS();
  make();
  open();
  // Marked as a gap by the sender but fresh: it is sent to the provider like any other frame and
  // reported as a gap as well. Only the boolean `true` marks one; the string in the next header
  // does not.
  json gapFrame = header(AudioSource::microphone, 0, 0, 480);
  gapFrame["input_gap"] = true;
  sendFrame(gapFrame);
  json notAGap = header(AudioSource::microphone, 1, 480, 480);
  notAGap["input_gap"] = "true";
  sendFrame(notAGap);
  executor.advance(milliseconds(16));  // the first chunk's pacing
  EXPECT_EQ(providers[0]->binaries().size(), 2u);
  std::vector<std::string> order;
  for (const json& event : events) order.push_back(event.at("type"));
  // The gap comes before the acknowledgement of its frame, and each acknowledgement is followed by
  // the returned credit.
  EXPECT_EQ(order,
            (std::vector<std::string>{"ASR_LANGUAGE", "FLOW_CONTROL", "GAP", "FRAME_ACCEPTED",
                                      "FLOW_CONTROL", "FRAME_ACCEPTED", "FLOW_CONTROL"}));
  EXPECT_EQ(ofType("GAP")[0].at("payload").at("end_ms"), 20);

  providers[0]->deliver(json{{"type", "Results"},
                             {"start", 0},
                             {"duration", 0.04},
                             {"is_final", true},
                             {"channel", {{"alternatives", {{{"transcript", "短い"}}}}}}});
  executor.runUntilIdle();
  ASSERT_EQ(buffer->pending.size(), 1u);
  // Compared as a whole, so a digest would fail the test. 2 * 480 samples were sent, which gives
  // 960 as the next one.
  EXPECT_EQ(json::parse(buffer->pending[0].row).at("stream"),
            (json{{"first_sample", 0},
                  {"first_mono_ns", std::to_string(originNS)},
                  {"first_sample_count", 480},
                  {"next_sample", 960}}));
}

TEST_F(DirectCaptureSocketTest, ClosingDuringALanguageChangeFailsItWithoutAnswer) {
  make();
  api->delay = milliseconds(100);
  open();
  SocketOutcome& change = launch(socket->send(
      json{{"type", "SET_ASR_LANGUAGE"}, {"language", "en"}, {"request_id", "req-2"}}.dump()));
  // A language change is answered only after the service has replied, so its send stays suspended
  // for the 100 ms.
  EXPECT_FALSE(change.done);
  socket->close();
  // Reaches the moment the reply would have come. It must not bring an answer after `close()`, so
  // the only language event is the one from opening.
  executor.advance(milliseconds(100));
  EXPECT_TRUE(change.cancelled());
  EXPECT_EQ(ofType("ASR_LANGUAGE").size(), 1u);
}

TEST_F(DirectCaptureSocketTest, DroppingTheSocketDuringALanguageChangeEndsItsSend) {
  make();
  api->delay = milliseconds(100);
  open();
  SocketOutcome& change = launch(socket->send(
      json{{"type", "SET_ASR_LANGUAGE"}, {"language", "en"}, {"request_id", "req-3"}}.dump()));
  // Gives up the harness's reference without `close()`. The send runs in the harness's scope and
  // survives this, so it has to end as cancelled instead of waiting for a socket that is gone.
  socket.reset();
  executor.advance(milliseconds(100));
  EXPECT_TRUE(change.cancelled());
}

TEST_F(DirectCaptureSocketTest, AReceiveCancelledAfterTheSocketWasDroppedEndsCancelled) {
  make();
  open();
  socket.reset();
  executor.runUntilIdle();
  // Dropping the socket does not end a waiting receive. The cancellation below therefore comes
  // after the drop and must work without the socket.
  ASSERT_FALSE(receiveCancelled) << "only its cancellation ends the wait";
  scope.cancelAll();
  executor.runUntilIdle();
  EXPECT_TRUE(receiveCancelled);
}

TEST_F(DirectCaptureSocketTest, LanguageChangeAnswersWithTheGrantedOrFallbackLanguage) {
  struct Case {
    const char* name;
    std::function<json(const FakeDirectSttAPIForTesting::Call&)> respond;
    std::optional<std::string> answered;
    std::size_t requests;
    bool invalidated;
  };
  // Refuses only requests that name a language, so the fallback request, which names none, is
  // granted with "multi".
  auto refuseLanguage = [](int status) {
    return [status](const FakeDirectSttAPIForTesting::Call& call) -> json {
      if (call.body->contains("language")) throw HTTPFailure(status);
      return grantReply(kGrantB, "multi");
    };
  };
  // A refusal leads to a second request without a language. If that fails too, the current "ja" is
  // confirmed, so the asker always learns what applies. Lost access is the exception: no second
  // request and no answer, only `INVALIDATED`.
  const Case cases[] = {
      {"granted", [](const auto&) { return grantReply(kGrantB, "en"); }, "en", 1, false},
      {"refused, fallback", refuseLanguage(409), "multi", 2, false},
      {"both lost",
       [](const auto&) -> json {
         throw TransportError(TransportErrorKind::notConnectedToInternet);
       },
       "ja", 2, false},
      {"access lost", refuseLanguage(403), std::nullopt, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketHarness h;
    h.make({AudioSource::microphone}, true);
    h.api->respond = c.respond;
    h.open();
    SocketOutcome& change = h.launch(h.socket->send(
        json{{"type", "SET_ASR_LANGUAGE"}, {"language", "en"}, {"request_id", "req-1"}}.dump()));
    h.executor.runUntilIdle();
    // The send succeeds in each case; the outcome is told by events and not by an error.
    EXPECT_TRUE(change.done && !change.error);
    ASSERT_EQ(h.api->calls.size(), c.requests);
    EXPECT_EQ(h.api->calls[0].key, "req-1");
    EXPECT_EQ(h.api->calls[0].body, (json{{"capture_generation", 3},
                                          {"retained_audio", true},
                                          {"language", "en"},
                                          {"request_id", "req-1"}}));
    if (c.requests == 2) {
      EXPECT_EQ(h.api->calls[1].body, (json{{"capture_generation", 3}, {"retained_audio", true}}));
      // The fallback has a different body, so it cannot reuse the key of the first request.
      EXPECT_NE(h.api->calls[1].key, "req-1");
    }
    const auto languages = h.ofType("ASR_LANGUAGE");
    if (c.answered) {
      ASSERT_EQ(languages.size(), 2u);
      EXPECT_EQ(languages[1].at("payload"),
                (json{{"language", *c.answered}, {"request_id", "req-1"}}));
    } else {
      EXPECT_EQ(languages.size(), 1u);
    }
    EXPECT_EQ(h.ofType("INVALIDATED").size(), c.invalidated ? 1u : 0u);
    // Only transport errors count as connection failures, one for each of the two requests;
    // refusals with a status do not. The name is compared as a `std::string` because two `const
    // char*` would compare addresses.
    EXPECT_EQ(h.api->connectionFailures, c.name == std::string("both lost") ? 2 : 0);
  }
}

TEST_F(DirectCaptureSocketTest, CloseEndsAWaitingReceiveAndSilencesLateWork) {
  make();
  open();
  sendFrame(header(AudioSource::microphone, 0, 0));
  // Taken before `close()`, so that anything emitted by the closing itself would also be noticed.
  const std::size_t before = events.size();
  socket->close();
  executor.runUntilIdle();
  EXPECT_TRUE(receiveCancelled);
  EXPECT_TRUE(providers[0]->closed);
  EXPECT_EQ(socket->connectionCountForTesting(), 0u);
  EXPECT_TRUE(launch(socket->ping()).cancelled());
  EXPECT_TRUE(launch(socket->send(header(AudioSource::microphone, 1, 2400).dump())).cancelled());
  SocketOutcome& late = launch([](DirectCaptureSocket& s) -> Task<void> {
    auto next = s.receive();
    co_await std::move(next);
  }(*socket));
  EXPECT_TRUE(late.cancelled());
  // A closed socket cannot be opened again. The five seconds cover several flush intervals, in
  // which a surviving loop or worker would have shown itself.
  socket->resume();
  executor.advance(seconds(5));
  EXPECT_EQ(events.size(), before);
}

}  // namespace
}  // namespace norvale
