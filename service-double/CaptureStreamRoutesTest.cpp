/*
 * Drives the capture-stream WebSocket of the service double with a real client socket and checks
 * both what the client receives and what the service recorded. Each test starts from a fixture
 * that has one signed-in user, one meeting and one capture session, then opens sockets against
 * that session and exchanges JSON headers, binary PCM and JSON events. Faults and refused upgrades
 * are scripted before the connection they should affect is opened. Answers on a socket are read
 * strictly in order, so a test must account for each event before it can check a later one. What
 * the service admitted is read from the stream store directly, usually once the frame's answers
 * have arrived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/net/HTTPResponse.h"
#include "platform/net/TransportError.h"
#include "platform/net/WebSocketUpgradeRefused.h"
#include "platform/soup/NativeAudioSocket.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kStreamUser = "00000000-0000-4000-8000-00000000a401";
constexpr const char* kStreamWorkspace = "00000000-0000-4000-8000-00000000b401";
constexpr const char* kStreamDevice = "00000000-0000-4000-8000-00000000d401";
// Segment ids are written in lower case on purpose: a frame whose segment id has upper-case
// letters is refused, as one of the cases below checks.
constexpr const char* kStreamSegment = "5f0c3b8e-8d4e-4b7a-9c1d-2e3f4a5b6c7d";
constexpr const char* kStreamSystemSegment = "6a1d4c9f-9e5f-4c8b-8d2e-3f4a5b6c7d8e";

// One frame as the client sends it: a header and its PCM.
struct Frame {
  // Tests fill this struct by position, as in Frame{"SYSTEM", 1, 0, segment, 4800, 2400}, so
  // reordering or inserting a field changes what those frames mean.
  std::string source = "MIC";
  std::int64_t generation = 1;
  // Counts frames per source within one connection generation, starting at 0. MIC and SYSTEM
  // frames on the same connection each have their own count.
  std::int64_t sequence = 0;
  std::string segment = kStreamSegment;
  // Position of the frame's first sample on its source's timeline. With the defaults a frame
  // covers samples 0 up to, but not including, 2400.
  std::uint64_t first = 0;
  // At 24000 samples per second, 2400 samples are 100 ms, and at two bytes each they make a binary
  // of 4800 bytes.
  std::int64_t samples = 2400;
  bool gap = false;
};

// Gives each test its own service, client loop and capture session, so violations, ledgers and
// scripted faults don't carry over from one test to another.
class CaptureStreamRoutesTest : public ::testing::Test {
 protected:
  // The install order follows the dependencies: meetings need the accounts, captures need both,
  // and streams need the captures. The meeting is put straight into its store, but the session is
  // created over HTTP, so the token must be registered before the post. If the reply holds no id,
  // at() throws and the test fails before its body runs.
  CaptureStreamRoutesTest() {
    ServiceDouble& service = service_.service();
    accounts_ = installSessionRoutes(service);
    accounts_->addAccessToken("token", kStreamUser);
    meetings_ = installMeetingRoutes(service, accounts_);
    captures_ = installCaptureRoutes(service, accounts_, meetings_);
    streams_ = installCaptureStreamRoutes(service, accounts_, captures_);
    const std::string meeting = meetings_->addMeeting(kStreamWorkspace, kStreamUser, "定例");
    sid_ = post("/v1/meetings/" + meeting + "/capture-sessions", {{"expected_meeting_version", 1},
                                                                  {"device_id", kStreamDevice},
                                                                  {"client_mono_origin_ns", "1"},
                                                                  {"sources", {"MIC", "SYSTEM"}}})
               .at("id");
  }
  // The test body's own socket pointers are gone by now, so clearing this list drops the fixture's
  // references while the loop still exists. The condition is never true, so the loop simply turns
  // for the whole 100 ms and lets work left over from the sockets run before the members are
  // destroyed.
  ~CaptureStreamRoutesTest() override {
    sockets_.clear();
    loop_.iterateUntil([] { return false; }, 100ms);
  }

  // Turns an asynchronous task into a plain blocking call by driving the test's loop until the
  // task has its result. An exception from the task comes out here, which is how the tests see a
  // lost connection or a refused upgrade.
  template <class T>
  T run(Task<T> task, std::chrono::milliseconds limit = 10s) {
    return loop_.run(executor_, std::move(task), limit);
  }

  // The HTTP status is not looked at; only the body is parsed and returned. Callers notice a
  // refusal by the field they expect being absent.
  json post(const std::string& path, const json& body) {
    HTTPRequest request;
    request.method = "POST";
    request.url = service_.baseURL() + path;
    request.headers.set("Authorization", "Bearer token");
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump();
    request.maxResponseBytes = 1 << 20;
    return json::parse(run(http_.send(request)).body);
  }

  // Reads the session as a client would, over HTTP, so the checkpoints checked in a test are those
  // the capture routes publish and not the stream store's internal state.
  json sessionRecord() {
    HTTPRequest request;
    request.url = service_.baseURL() + "/v1/capture-sessions/" + sid_;
    request.headers.set("Authorization", "Bearer token");
    request.maxResponseBytes = 1 << 20;
    return json::parse(run(http_.send(request)).body);
  }

  // Returns without waiting for the upgrade. A refusal therefore shows up later, in the first ping
  // or receive. Passing nullopt as relay leaves the header out altogether, which differs from
  // sending "0", and nullopt as sid means the fixture's own session.
  std::shared_ptr<NativeAudioSocket> connect(const std::string& bearer = "token",
                                             std::optional<std::string> relay = "1",
                                             std::optional<std::string> sid = std::nullopt) {
    HTTPRequest request;
    request.url = "ws://127.0.0.1:" + std::to_string(service_.port()) + "/v1/capture-sessions/" +
                  sid.value_or(sid_) + "/stream";
    request.headers.set("Authorization", "Bearer " + bearer);
    if (relay) request.headers.set("X-Zunka-Audio-Relay", *relay);
    auto socket = std::make_shared<NativeAudioSocket>(executor_, request);
    // The fixture keeps a reference as well, so a socket outlives the scope in which a test opened
    // it and is released in the destructor.
    sockets_.push_back(socket);
    socket->resume();
    return socket;
  }

  // Connects and reads the two opening events.
  std::shared_ptr<NativeAudioSocket> open() {
    // After this the socket has used event sequences 0 and 1, so the first answer to anything the
    // test sends carries number 2.
    auto socket = connect();
    EXPECT_EQ(next(*socket).at("type"), "ASR_LANGUAGE");
    EXPECT_EQ(next(*socket).at("type"), "FLOW_CONTROL");
    return socket;
  }

  // Fails the test on a binary message but still returns, with a null value. A caller that then
  // uses at() on it gets an exception, so the test doesn't carry on with made-up data.
  json next(NativeAudioSocket& socket) {
    AudioSocketMessage message = run(socket.receive());
    const auto* text = std::get_if<std::string>(&message);
    if (!text) {
      ADD_FAILURE() << "a binary event";
      return json();
    }
    return json::parse(*text);
  }

  // Reads events until one of `type` arrives, returning those before it too.
  std::vector<json> until(NativeAudioSocket& socket, const std::string& type) {
    // Gives up after 50 events, so a service that keeps sending other types can't hold the test
    // forever. Anything after the wanted event stays unread and is the first thing the next read
    // returns.
    std::vector<json> events;
    for (int i = 0; i < 50; ++i) {
      events.push_back(next(socket));
      if (events.back().at("type") == type) return events;
    }
    ADD_FAILURE() << "no " << type;
    return events;
  }

  // Builds a header the service accepts, which tests then alter one key at a time. Sample
  // positions and times travel as decimal strings, while counts are numbers. The start time takes
  // 41667 ns per sample, one second divided by 24000 and rounded up: first = 2400 gives 1000 +
  // 100000800 = 100001800.
  json header(const Frame& frame) {
    json header = {{"type", "AUDIO_FRAME"},
                   {"session_id", sid_},
                   {"source", frame.source},
                   {"connection_generation", frame.generation},
                   {"frame_sequence", frame.sequence},
                   {"segment_id", frame.segment},
                   {"source_first_sample", std::to_string(frame.first)},
                   {"source_mono_start_ns", std::to_string(1000 + frame.first * 41667)},
                   {"sample_rate", 24000},
                   {"sample_count", frame.samples},
                   {"capture_generation", 1},
                   {"lease_version", 1},
                   {"binary_bytes", 2 * frame.samples}};
    // The key is left out when there is no gap, since a header with input_gap set to false is
    // refused.
    if (frame.gap) header["input_gap"] = true;
    return header;
  }

  // Sends the header and then its binary as two messages, in that order. The byte count is
  // separate from the header so that a test can announce one size and send another. The 0x11 fill
  // is what the admitted-audio test looks for in the sink.
  void send(NativeAudioSocket& socket, const json& header, std::size_t bytes) {
    run(socket.send(header.dump()));
    run(socket.send(std::vector<std::uint8_t>(bytes, 0x11)));
  }
  void send(NativeAudioSocket& socket, const Frame& frame) {
    send(socket, header(frame), static_cast<std::size_t>(2 * frame.samples));
  }

  // Discards whatever events are still queued and reports how the connection ended. Only a
  // TransportError counts as an ending; other exceptions pass through to the test. If 50 messages
  // arrive without a failure the result is nullopt, which never equals an expected kind.
  static std::optional<TransportErrorKind> receiveFailure(GLibTestLoop& loop,
                                                          GLibExecutor& executor,
                                                          NativeAudioSocket& socket) {
    try {
      for (int i = 0; i < 50; ++i) loop.run(executor, socket.receive(), 10s);
    } catch (const TransportError& error) {
      return error.kind();
    }
    return std::nullopt;
  }

  // Members are built from top to bottom and destroyed in reverse: the executor needs the loop's
  // context, and the HTTP transport needs the executor. Moving one of them above what it uses
  // would break construction.
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  ServiceDoubleThread service_;
  SoupHTTPTransport http_{executor_};
  std::shared_ptr<SessionAccounts> accounts_;
  std::shared_ptr<MeetingStore> meetings_;
  std::shared_ptr<CaptureStore> captures_;
  std::shared_ptr<CaptureStreamStore> streams_;
  std::string sid_;
  std::vector<std::shared_ptr<NativeAudioSocket>> sockets_;
};

TEST_F(CaptureStreamRoutesTest, OpensWithLanguageThenCreditAndAnswersEachFrame) {
  auto socket = connect();
  // Waiting for the pong first shows that the opening events are kept for a later receive and are
  // not lost when nobody is reading yet.
  run(socket->ping());
  const json language = next(*socket);
  const json credit = next(*socket);
  EXPECT_EQ(language, json({{"type", "ASR_LANGUAGE"},
                            {"session_id", sid_},
                            {"event_sequence", 0},
                            {"payload", {{"language", "ja"}, {"request_id", nullptr}}}}));
  EXPECT_EQ(credit, json({{"type", "FLOW_CONTROL"},
                          {"session_id", sid_},
                          {"event_sequence", 1},
                          {"payload", {{"credit_frames", 100}, {"relay_input_end", true}}}}));

  // One ordinary frame brings three events in a fixed order: the acknowledgement with sequence 2,
  // then renewed credit, then an interim transcript. The interim ends at 100 ms because 2400
  // samples have been heard.
  send(*socket, Frame{});
  const json ack = next(*socket);
  const json renewed = next(*socket);
  const json interim = next(*socket);
  EXPECT_EQ(ack.at("type"), "FRAME_ACCEPTED");
  EXPECT_EQ(ack.at("event_sequence"), 2);
  EXPECT_EQ(ack.at("payload"), json({{"source", "MIC"},
                                     {"frame_sequence", 0},
                                     {"connection_generation", 1},
                                     {"durable", false}}));
  EXPECT_EQ(renewed.at("type"), "FLOW_CONTROL");
  EXPECT_EQ(renewed.at("payload").at("credit_frames"), 100);
  EXPECT_EQ(interim.at("payload"),
            json({{"source", "MIC"}, {"text", "マイク 1 秒目"}, {"start_ms", 0}, {"end_ms", 100}}));

  // A SYSTEM frame may start its own sequence at 0 and begin at sample 4800 without counting as a
  // violation. Ranges exclude their end, so 2400 samples from 4800 are recorded as 4800 to 7200.
  send(*socket, Frame{"SYSTEM", 1, 0, kStreamSystemSegment, 4800, 2400});
  EXPECT_EQ(next(*socket).at("payload").at("source"), "SYSTEM");

  using Range = CaptureStreamStore::Range;
  const auto ledger = streams_->ledger(sid_);
  EXPECT_EQ(ledger.at({"MIC", kStreamSegment}), std::vector<Range>({{0, 2400}}));
  EXPECT_EQ(ledger.at({"SYSTEM", kStreamSystemSegment}), std::vector<Range>({{4800, 7200}}));
  EXPECT_TRUE(streams_->violations().empty());
}

TEST_F(CaptureStreamRoutesTest, AdmittedAudioReadsAsMergedRangesPerSource) {
  using Range = CaptureStreamStore::Range;
  // Guards the list shared by the sink callback and the checks at the end of the test.
  std::mutex handedMutex;
  std::vector<CaptureStreamStore::AdmittedFrame> handed;
  streams_->onAdmittedFrame([&](const CaptureStreamStore::AdmittedFrame& frame) {
    std::lock_guard lock(handedMutex);
    handed.push_back(frame);
  });
  auto socket = open();
  // Out of timeline order, across two segments, with a hole and a gap frame.
  const Frame frames[] = {
      {"MIC", 1, 0, kStreamSegment, 2400, 2400},
      {"MIC", 1, 1, kStreamSegment, 0, 2400},
      {"MIC", 1, 2, kStreamSystemSegment, 4800, 2400},
      {"MIC", 1, 3, kStreamSegment, 9600, 240, true},
      {"SYSTEM", 1, 0, kStreamSystemSegment, 0, 2400},
  };
  for (const Frame& frame : frames) {
    send(*socket, frame);
    // Waiting for the credit means the frame has been dealt with before the next one goes out. The
    // transcript that may follow stays queued, and the next until call reads past it.
    until(*socket, "FLOW_CONTROL");
  }
  // The MIC frames cover 2400-4800, 0-2400 and 4800-7200, which join into 0-7200 although they
  // came out of order and from two segments. The gap frame adds 9600-9840, and the hole from 7200
  // to 9600 keeps it apart.
  EXPECT_EQ(streams_->admitted(sid_, "MIC"), std::vector<Range>({{0, 7200}, {9600, 9840}}));
  EXPECT_EQ(streams_->admitted(sid_, "SYSTEM"), std::vector<Range>({{0, 2400}}));
  EXPECT_TRUE(streams_->admitted("another", "MIC").empty());
  EXPECT_TRUE(streams_->violations().empty());

  // The same samples again are a violation, and still read once.
  send(*socket, Frame{"MIC", 1, 4, kStreamSegment, 1200, 2400});
  until(*socket, "FLOW_CONTROL");
  EXPECT_EQ(streams_->violations().size(), 2u);
  EXPECT_EQ(streams_->admitted(sid_, "MIC").front(), (Range{0, 7200}));

  // Each admitted frame reached the sink once, in order, with its audio.
  std::lock_guard lock(handedMutex);
  ASSERT_EQ(handed.size(), std::size(frames) + 1);
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(handed[i].sessionID, sid_);
    EXPECT_EQ(handed[i].source, frames[i].source);
    EXPECT_EQ(handed[i].segment, frames[i].segment);
    EXPECT_EQ(handed[i].firstSample, frames[i].first);
    EXPECT_EQ(handed[i].inputGap, frames[i].gap);
    EXPECT_EQ(handed[i].pcm16LE, std::string(2 * frames[i].samples, '\x11'));
  }
  EXPECT_EQ(handed.back().firstSample, 1200u);
}

TEST_F(CaptureStreamRoutesTest, GivesAFinalForEveryWholeSecondOfASource) {
  // Protects the finals collected by the callback, which the test compares with those it received
  // over the socket.
  std::mutex keptMutex;
  std::vector<std::pair<std::string, json>> kept;
  streams_->onFinal([&](const std::string& session, const json& final) {
    std::lock_guard lock(keptMutex);
    kept.emplace_back(session, final);
  });
  auto socket = open();
  std::vector<json> finals;
  for (int i = 0; i < 12; ++i) {
    // The cast is needed because braces don't allow a narrowing conversion from int to the
    // unsigned field. Frame i starts at i * 2400, so the twelve frames are contiguous and cover
    // 1.2 seconds.
    send(*socket, Frame{"MIC", 1, i, kStreamSegment, static_cast<std::uint64_t>(i) * 2400, 2400});
    for (const json& event : until(*socket, "FLOW_CONTROL")) EXPECT_NE(event.at("type"), "ERROR");
    // The transcript follows the credit: an interim, or a final for a frame
    // that ends a second exactly.
    const json delta = next(*socket);
    ASSERT_EQ(delta.at("type"), "TRANSCRIPT_DELTA");
    const bool final = delta.at("payload").value("final", false);
    // Frame 9 ends at sample 24000, exactly one second, so only it brings a final. Frames 10 and
    // 11 start the next second and bring interims, which leaves one final in total.
    EXPECT_EQ(final, (i + 1) % 10 == 0) << i;
    if (final) finals.push_back(delta.at("payload"));
  }
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].at("text"), "マイク 1 秒目");
  EXPECT_EQ(finals[0].at("start_ms"), 0);
  EXPECT_EQ(finals[0].at("end_ms"), 1000);
  EXPECT_EQ(finals[0].at("source"), "MIC");
  const std::string id = finals[0].at("id");
  // Checks for the usual 36-character UUID text in lower case.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
  // The service keeps exactly what it sent as final, under its session.
  std::lock_guard lock(keptMutex);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, sid_);
  EXPECT_EQ(kept[0].second, finals[0]);
}

TEST_F(CaptureStreamRoutesTest, ClosesConnectionsItMustNotServe) {
  struct Case {
    const char* what;
    std::string bearer;
    std::optional<std::string> relay;
    std::optional<std::string> sid;
  };
  const Case cases[] = {
      {"unknown bearer", "other", "1", std::nullopt},
      {"no relay header", "token", std::nullopt, std::nullopt},
      {"relay header 0", "token", "0", std::nullopt},
      {"unknown session", "token", "1", "00000000-0000-4000-8000-000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto socket = connect(c.bearer, c.relay, c.sid);
    // These clients are turned away by a WebSocket close with code 1008, policy violation, and not
    // by an HTTP status, so the failure appears when reading.
    EXPECT_EQ(receiveFailure(loop_, executor_, *socket), TransportErrorKind::networkConnectionLost);
    EXPECT_EQ(socket->closeCode(), 1008);
  }
  // Refused connections are still listed by the store, marked as not authorised.
  for (const auto& connection : streams_->connections()) EXPECT_FALSE(connection.authorised);
}

TEST_F(CaptureStreamRoutesTest, RefusesFramesThatBreakTheProtocol) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    // Length of the binary actually sent; when empty, the 4800 bytes that fit the default frame.
    std::optional<std::size_t> bytes;
  };
  const Case cases[] = {
      {"a sequence that does not start at 0", [](json& h) { h["frame_sequence"] = 1; }, {}},
      {"binary_bytes not twice sample_count", [](json& h) { h["binary_bytes"] = 4801; }, 4801},
      {"another capture generation", [](json& h) { h["capture_generation"] = 2; }, {}},
      {"another session", [](json& h) { h["session_id"] = "x"; }, {}},
      {"an extra key", [](json& h) { h["extra"] = 1; }, {}},
      {"a missing key", [](json& h) { h.erase("lease_version"); }, {}},
      {"an upper-case segment",
       [](json& h) { h["segment_id"] = "5F0C3B8E-8D4E-4B7A-9C1D-2E3F4A5B6C7D"; },
       {}},
      {"a numeric first sample", [](json& h) { h["source_first_sample"] = 0; }, {}},
      {"another sample rate", [](json& h) { h["sample_rate"] = 48000; }, {}},
      {"input_gap false", [](json& h) { h["input_gap"] = false; }, {}},
      {"a binary shorter than announced", [](json&) {}, 4798},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t violationsBefore = streams_->violations().size();
    // Each case gets a new connection, so an earlier refusal can't influence the next one and
    // sequence 0 is again the expected start.
    auto socket = open();
    json frame = header(Frame{});
    c.change(frame);
    send(*socket, frame, c.bytes.value_or(4800));
    const json error = next(*socket);
    EXPECT_EQ(error.at("type"), "ERROR");
    EXPECT_EQ(error.at("payload"), json({{"code", "INVALID_FRAME"}, {"retryable", false}}));
    EXPECT_EQ(streams_->violations().size(), violationsBefore + 1);
    socket->close();
  }
  // Nothing from a refused frame may reach the ledger, not even when only its binary was at fault.
  EXPECT_TRUE(streams_->ledger(sid_).empty());
}

TEST_F(CaptureStreamRoutesTest, ReportsARepairedInputGapBeforeItsAcknowledgement) {
  struct Case {
    std::uint64_t first;
    std::int64_t samples;
    // The payload expected in the GAP event, or empty when the frame must be acknowledged without
    // one.
    std::optional<json> gap;
  };
  const Case cases[] = {
      {480, 241,
       json({{"reason", "INPUT_GAP_REPAIRED"},
             {"source", "MIC"},
             {"connection_generation", 1},
             {"first_sample", "480"},
             {"next_sample", "721"},
             {"start_ms", 20},
             {"end_ms", 31}})},
      {0, 2400,
       json({{"reason", "INPUT_GAP_REPAIRED"},
             {"source", "MIC"},
             {"connection_generation", 1},
             {"first_sample", "0"},
             {"next_sample", "2400"},
             {"start_ms", 0},
             {"end_ms", 100}})},
      {0, 239, std::nullopt},
      {0, 2401, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    auto socket = open();
    Frame frame{"MIC", 1, 0, kStreamSegment, c.first, c.samples, true};
    send(*socket, frame);
    const json first = next(*socket);
    if (c.gap) {
      EXPECT_EQ(first.at("type"), "GAP");
      EXPECT_EQ(first.at("payload"), *c.gap);
      EXPECT_EQ(next(*socket).at("type"), "FRAME_ACCEPTED");
    } else {
      EXPECT_EQ(first.at("type"), "FRAME_ACCEPTED");
    }
    // A gap frame carries no speech: no transcript follows its credit.
    EXPECT_EQ(next(*socket).at("type"), "FLOW_CONTROL");
    socket->close();
  }
}

TEST_F(CaptureStreamRoutesTest, AnswersLanguageChangesAndOneRelayInputEnd) {
  auto socket = open();
  run(socket->send(
      json({{"type", "SET_ASR_LANGUAGE"}, {"request_id", "r-1"}, {"language", "en"}}).dump()));
  // The request id is echoed so that the client can match the answer to its change. The event
  // takes sequence 2, which is why the next answer is expected to carry 3.
  EXPECT_EQ(next(*socket).at("payload"), json({{"language", "en"}, {"request_id", "r-1"}}));
  const std::string request = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const json end = {{"type", "RELAY_INPUT_END"}, {"request_id", request}};
  run(socket->send(end.dump()));
  EXPECT_EQ(next(*socket), json({{"type", "RELAY_INPUT_ACCEPTED"},
                                 {"session_id", sid_},
                                 {"event_sequence", 3},
                                 {"payload", {{"request_id", request}}}}));
  // Repeating the end is recorded as the one violation but leaves the connection open, and audio
  // is still accepted after it.
  run(socket->send(end.dump()));
  // The second one is not answered: the next event is the next frame's.
  send(*socket, Frame{});
  EXPECT_EQ(next(*socket).at("type"), "FRAME_ACCEPTED");
  EXPECT_EQ(streams_->violations().size(), 1u);

  // A new connection opens in the language now in force.
  auto again = connect();
  // The request id is null here because this event announces the current language and answers no
  // request.
  EXPECT_EQ(next(*again).at("payload"), json({{"language", "en"}, {"request_id", nullptr}}));
}

TEST_F(CaptureStreamRoutesTest, TheSessionRecordCarriesCheckpointsAfterADrop) {
  streams_->scriptFaults({CaptureStreamFault::drop(3)});
  auto socket = open();
  for (int i = 0; i < 3; ++i)
    send(*socket, Frame{"MIC", 1, i, kStreamSegment, static_cast<std::uint64_t>(i) * 2400, 2400});
  // The connection ends without a close handshake, so the client has no close code and reports 0.
  // In the 1008 cases the failure kind is the same, and only the code tells them apart.
  EXPECT_EQ(receiveFailure(loop_, executor_, *socket), TransportErrorKind::networkConnectionLost);
  EXPECT_EQ(socket->closeCode(), 0);
  // Three frames of 2400 samples put the next expected sample at 7200.
  EXPECT_EQ(sessionRecord().at("stream_checkpoints"),
            json::parse(R"([{"source":"MIC","next_sample":"7200","connection_generation":1,
                           "delivery_status":"ADMITTED_OUTCOME_UNCERTAIN"}])"));

  // The next connection continues above it on a new generation.
  auto next = open();
  // A new generation starts its frame sequence at 0 again, while the sample position continues at
  // 7200. Neither counts as a violation.
  send(*next, Frame{"MIC", 2, 0, kStreamSegment, 7200, 2400});
  // The local variable hides the fixture's method of the same name, hence the explicit this.
  EXPECT_EQ(this->next(*next).at("type"), "FRAME_ACCEPTED");
  EXPECT_EQ(sessionRecord().at("stream_checkpoints")[0].at("connection_generation"), 2);
  EXPECT_TRUE(streams_->violations().empty());
}

TEST_F(CaptureStreamRoutesTest, ADropBetweenAHeaderAndItsBinaryAdmitsNothingOfThatFrame) {
  streams_->scriptFaults({CaptureStreamFault::dropBetweenHeaderAndBinary(1)});
  auto socket = open();
  send(*socket, Frame{});
  // Only the header goes out. The fault lets one whole frame through and then cuts the connection
  // before the second binary, so the ledger must end at 2400.
  run(socket->send(header(Frame{"MIC", 1, 1, kStreamSegment, 2400, 2400}).dump()));
  EXPECT_EQ(receiveFailure(loop_, executor_, *socket), TransportErrorKind::networkConnectionLost);
  using Range = CaptureStreamStore::Range;
  EXPECT_EQ(streams_->ledger(sid_).at({"MIC", kStreamSegment}), std::vector<Range>({{0, 2400}}));
}

TEST_F(CaptureStreamRoutesTest, PlaysScriptedEventFaults) {
  struct Case {
    const char* what;
    CaptureStreamFault fault;
    json expected;  // type and payload of the event after the opening two
  };
  const Case cases[] = {
      {"retryable error",
       CaptureStreamFault::error(0, "STREAM_OVERLOADED", true),
       {{"type", "ERROR"}, {"payload", {{"code", "STREAM_OVERLOADED"}, {"retryable", true}}}}},
      {"final error",
       CaptureStreamFault::error(0, "CAPTURE_STREAM_FAILED", false),
       {{"type", "ERROR"}, {"payload", {{"code", "CAPTURE_STREAM_FAILED"}, {"retryable", false}}}}},
      {"access revoked",
       CaptureStreamFault::invalidated(0, "ACCESS_REVOKED"),
       {{"type", "INVALIDATED"}, {"payload", {{"reason", "ACCESS_REVOKED"}}}}},
      {"expired",
       CaptureStreamFault::invalidated(0, "EXPIRED"),
       {{"type", "INVALIDATED"}, {"payload", {{"reason", "EXPIRED"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fault placed at 0 plays without any frame being sent, directly after the opening events,
    // so its event has sequence 2.
    streams_->scriptFaults({c.fault});
    auto socket = open();
    const json event = next(*socket);
    EXPECT_EQ(event.at("type"), c.expected.at("type"));
    EXPECT_EQ(event.at("payload"), c.expected.at("payload"));
    EXPECT_EQ(event.at("event_sequence"), 2);
    socket->close();
  }
}

TEST_F(CaptureStreamRoutesTest, SkipsOneEventSequenceNumber) {
  streams_->scriptFaults({CaptureStreamFault::skippedSequence(1)});
  auto socket = open();
  std::vector<std::int64_t> sequences;
  for (int i = 0; i < 2; ++i) {
    send(*socket, Frame{"MIC", 1, i, kStreamSegment, static_cast<std::uint64_t>(i) * 2400, 2400});
    // Acknowledgement, credit and interim.
    for (int event = 0; event < 3; ++event) sequences.push_back(next(*socket).at("event_sequence"));
  }
  // The first frame's three events take 2, 3 and 4. Number 5 is left out, and the second frame's
  // events continue with 6, 7 and 8.
  EXPECT_EQ(sequences, (std::vector<std::int64_t>{2, 3, 4, 6, 7, 8}));
}

TEST_F(CaptureStreamRoutesTest, AnOversizeEventBreaksTheClientsLimit) {
  streams_->scriptFaults({CaptureStreamFault::oversizeEvent(0)});
  auto socket = open();
  // The failure kind differs from that of a dropped connection, so a client can tell a broken size
  // limit from a lost network.
  EXPECT_EQ(receiveFailure(loop_, executor_, *socket), TransportErrorKind::other);
}

TEST_F(CaptureStreamRoutesTest, DuplicateAcksComeTwiceAndAgainWithTheNextFrame) {
  streams_->scriptFaults({CaptureStreamFault::duplicateAcks()});
  auto socket = open();
  std::vector<std::int64_t> acked;
  for (int i = 0; i < 2; ++i) {
    send(*socket, Frame{"MIC", 1, i, kStreamSegment, static_cast<std::uint64_t>(i) * 2400, 2400});
    for (const json& event : until(*socket, "FLOW_CONTROL")) {
      if (event.at("type") == "FRAME_ACCEPTED")
        acked.push_back(event.at("payload").at("frame_sequence"));
    }
    EXPECT_EQ(next(*socket).at("type"), "TRANSCRIPT_DELTA");
  }
  // Frame 0 is acknowledged twice at once and a third time when frame 1 arrives, ahead of the two
  // acknowledgements for frame 1 itself.
  EXPECT_EQ(acked, (std::vector<std::int64_t>{0, 0, 0, 1, 1}));
}

TEST_F(CaptureStreamRoutesTest, SlowCreditOpensAtZeroAndGrantsOneFrameAtATime) {
  streams_->scriptFaults({CaptureStreamFault::slowCredit(300ms)});
  auto socket = connect();
  EXPECT_EQ(next(*socket).at("type"), "ASR_LANGUAGE");
  EXPECT_EQ(next(*socket).at("payload").at("credit_frames"), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(next(*socket).at("payload").at("credit_frames"), 1);
  // The clock starts only after the zero credit has been read, when part of the 300 ms may have
  // passed already, so the check allows 100 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  send(*socket, Frame{});
  const std::vector<json> answers = until(*socket, "FLOW_CONTROL");
  // The frame used up the single credit, so the client is back at zero until the next grant.
  EXPECT_EQ(answers.back().at("payload").at("credit_frames"), 0);
}

TEST_F(CaptureStreamRoutesTest, RefusedAndStalledUpgradesAreScriptedOnTheStreamRoute) {
  const std::string route = "/v1/capture-sessions/{sid}/stream";
  struct Case {
    const char* what;
    ScriptedReply script;
    // The HTTP status the client should report, or empty when the upgrade succeeds after a delay.
    std::optional<int> refusedWith;
  };
  const Case cases[] = {
      {"400", ScriptedReply::respond(Reply::json(400, {{"code", "INVALID_REQUEST"}})), 400},
      {"302", ScriptedReply::respond(Reply{302, {{"Location", "/v1/elsewhere"}}, ""}), 302},
      {"stall", ScriptedReply::stallUpgrade(1500ms), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script is registered under the route's template, with {sid} unreplaced, and must be in
    // place before connect sends the upgrade.
    service_.service().script("GET", route, c.script);
    auto socket = connect();
    const auto start = std::chrono::steady_clock::now();
    if (c.refusedWith) {
      std::optional<int> status;
      try {
        // A refused upgrade surfaces in this first use of the socket. For 302 the status itself is
        // reported, so the redirect is not followed. Should the ping succeed, status stays empty
        // and the comparison fails.
        run(socket->ping());
      } catch (const WebSocketUpgradeRefused& refused) {
        status = refused.status();
      }
      EXPECT_EQ(status, c.refusedWith);
    } else {
      // Nothing arrives, the pong included, until the stall ends.
      run(socket->ping());
      EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
      EXPECT_EQ(next(*socket).at("type"), "ASR_LANGUAGE");
    }
  }
}

}  // namespace
}  // namespace norvale::servicedouble
