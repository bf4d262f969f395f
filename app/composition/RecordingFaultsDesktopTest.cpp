// The real program recording through faults a desktop throws at it, against
// the service double on a thread of the test (its stores are read): a chunk
// the service refuses, the sound server killed under a recording, the
// program stopped for longer than the sound server keeps its audio. What the
// double admitted is checked as audio: the tone it was played, every sample
// once or inside a gap the program marked, each at the time it was captured.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/composition/AppDesktopHarnessForTesting.h"

namespace norvale {
namespace recording_faults_desktop_test {

using namespace desktop;
using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RecordingFaultsDesktopTest : public AppDesktopTest {};

// The capture session the double saw requests for last: a panel that
// records again makes a new one.
std::string lastCaptureSession(const servicedouble::ServiceDouble& service) {
  const std::string prefix = "/v1/capture-sessions/";
  std::string last;
  for (const auto& request : service.requests())
    if (request.path.starts_with(prefix) && request.path.size() >= prefix.size() + 36)
      last = request.path.substr(prefix.size(), 36);
  return last;
}

// The retained chunk uploads the double received for session `sid`, in
// arrival order.
std::vector<servicedouble::RecordedRequest> chunkUploads(
    const servicedouble::ServiceDouble& service, const std::string& sid) {
  std::vector<servicedouble::RecordedRequest> uploads;
  const std::string prefix = "/v1/capture-sessions/" + sid + "/chunks/";
  for (const auto& request : service.requests())
    if (request.method == "PUT" && request.path.starts_with(prefix)) uploads.push_back(request);
  return uploads;
}

std::uint64_t sequenceOf(const servicedouble::RecordedRequest& upload) {
  return std::stoull(upload.path.substr(upload.path.rfind('/') + 1));
}

std::uint64_t monotonicNowNS() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The chunks without the last 10 ms of each source: the resampler's flush
// when the recording stops, which is no part of the tone.
std::map<std::uint64_t, servicedouble::RetainedChunkStore::Chunk> withoutTheStopsFlush(
    std::map<std::uint64_t, servicedouble::RetainedChunkStore::Chunk> ledger) {
  std::map<std::string, std::uint64_t> last;
  for (const auto& [seq, chunk] : ledger)
    if (!last.count(chunk.source) || chunk.firstSample > ledger.at(last[chunk.source]).firstSample)
      last[chunk.source] = seq;
  constexpr std::uint64_t flush = 240;
  for (const auto& [source, seq] : last) {
    auto& chunk = ledger.at(seq);
    const std::uint64_t kept = chunk.sampleCount > flush ? chunk.sampleCount - flush : 0;
    chunk.sampleCount = kept;
    chunk.body.resize(kept * 2);
  }
  return ledger;
}

// Opens the fixture meeting's recording panel and waits until its page can
// take a click.
void openPanel(App& app) {
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.openNote(servicedouble::FixtureMeetings::kRegular));
  ASSERT_TRUE(app.ask("Click", ".note-footer [data-action=AUDIO]"));
  ASSERT_TRUE(app.waitFor(captureIs({"IDLE"}), kStartTimeout));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return app.panelText(".capture-state") == "待機中"; }));
}

bool clickWhenEnabled(App& app, const std::string& selector) {
  return app
      .waitFor([&](const json&) {
        return app.answer("PanelClick", g_variant_new("(s)", selector.c_str())) ==
               std::optional(true);
      })
      .has_value();
}

// The texts an ended recording's status line may show.
bool endedStatus(const json& status) {
  return status == "録音を終了しました。" ||
         status == "収録を終了しました。要約の状態を確認してください。";
}

// A retaining recording of a steady tone whose one chunk the service
// refuses, as it refuses a chunk a lease renewal overtook: the recording
// goes on, later chunks reach the service meanwhile, and the refused one
// follows under the next lease with its own key. Then the service refuses
// every chunk until the end: the end's status is the usual one, and the
// panel offers the audio left on the device at once, by itself; sending it
// gives the service every source's audio from its first sample on, the
// tone's, each chunk once, and the spool and its key go.
TEST_F(RecordingFaultsDesktopTest,
       FixtureModeARefusedChunkGoesOutUnderTheNextLeaseAndTheEndOffersWhatIsLeft) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  ServerSine sine(440);
  ASSERT_TRUE(sine.ready()) << "no sine generator on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const RetainingUser user(double_.baseURL());
  ASSERT_TRUE(user.seeded());
  App app(fixtureLaunch(double_.baseURL()), "recording-refused-chunk");
  ASSERT_NO_FATAL_FAILURE(openPanel(app));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.panelText("[data-key=policy] option:checked") == "音声を保存する";
  }));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump() << "\n"
      << requestLog(double_.service());
  std::string sid;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    sid = firstCaptureSession(double_.service());
    return sid.size() == 36u;
  }));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return stores.retainedChunks->ledger(sid).size() >= 3; }, 90s))
      << ledgerText(stores.retainedChunks->ledger(sid), *stores.captureStreams, sid);

  // The next chunk is refused once.
  const std::size_t uploadsBefore = chunkUploads(double_.service(), sid).size();
  double_.service().script("PUT", "/v1/capture-sessions/{sid}/chunks/{seq}",
                           servicedouble::ScriptedReply::respond(
                               servicedouble::Reply::error(409, "CAPTURE_GENERATION_CONFLICT")));
  std::uint64_t refused = 0;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const auto uploads = chunkUploads(double_.service(), sid);
    if (uploads.size() <= uploadsBefore) return false;
    refused = sequenceOf(uploads[uploadsBefore]);
    return true;
  }));
  // It waits while later chunks go out, and follows under the next lease
  // (a heartbeat every 10 s); the recording records throughout.
  bool laterHeldFirst = false;
  std::set<std::string> states;
  ASSERT_TRUE(app.waitFor(
      [&](const json& report) {
        const json& panel = report["audioPanel"];
        if (panel.is_object() && panel["captureState"].is_string())
          states.insert(panel["captureState"].get<std::string>());
        const auto ledger = stores.retainedChunks->ledger(sid);
        if (!ledger.count(refused)) {
          laterHeldFirst = laterHeldFirst || ledger.upper_bound(refused) != ledger.end();
          return false;
        }
        return true;
      },
      60s))
      << "chunk " << refused << " never reached the service\n"
      << requestLog(double_.service());
  EXPECT_TRUE(laterHeldFirst) << "later chunks went out while it waited";
  EXPECT_EQ(states, std::set<std::string>{"RECORDING"});
  std::vector<servicedouble::RecordedRequest> attempts;
  for (const auto& upload : chunkUploads(double_.service(), sid))
    if (sequenceOf(upload) == refused) attempts.push_back(upload);
  ASSERT_EQ(attempts.size(), 2u) << "refused, then sent once more";
  EXPECT_EQ(attempts[1].header("Idempotency-Key"), attempts[0].header("Idempotency-Key"));
  EXPECT_NE(attempts[1].header("X-Lease-Version"), attempts[0].header("X-Lease-Version"));

  // From now on the service takes no chunk: they wait on the device.
  for (int i = 0; i < 2000; ++i)
    double_.service().script("PUT", "/v1/capture-sessions/{sid}/chunks/{seq}",
                             servicedouble::ScriptedReply::respond(
                                 servicedouble::Reply::error(409, "CAPTURE_GENERATION_CONFLICT")));
  const std::size_t heldBefore = stores.retainedChunks->ledger(sid).size();
  const std::size_t uploadsAtRefusal = chunkUploads(double_.service(), sid).size();
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        return chunkUploads(double_.service(), sid).size() >= uploadsAtRefusal + 3;
      },
      60s));
  EXPECT_EQ(stores.retainedChunks->ledger(sid).size(), heldBefore);
  EXPECT_TRUE(app.waitFor(captureIs({"RECORDING"}))) << "refusals do not stop the recording";
  ASSERT_TRUE(clickWhenEnabled(app, "[data-action=END]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return endedStatus(app.panelText(".recording-panel-status"));
  })) << app.panelText(".recording-panel-status").dump();
  // The audio the service never took is offered at once, with nothing pressed.
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        return app.panelText("ul.recoveries li .grow div:first-child") ==
               "未送信の保存音声を復旧（文字起こしは再実行しません）";
      },
      20s))
      << app.panelText(".transcript-tab").dump();
  const fs::path offered = outputDir() / "recording-refused-chunk-offered.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(offered));
  std::cout << "offered: " << offered.string() << std::endl;
  ASSERT_TRUE(clickWhenEnabled(app, "ul.recoveries [data-action=RECOVER_PENDING]:enabled"));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.panelText(".recording-panel-status") ==
           "保存音声を復旧しました。文字起こしは再実行していません。";
  })) << app.panelText(".recording-panel-status").dump();

  const auto ledger = stores.retainedChunks->ledger(sid);
  std::map<std::string, std::uint64_t> ends;
  EXPECT_EQ(tilingFault(ledger, *stores.captureStreams, sid, ends), "")
      << ledgerText(ledger, *stores.captureStreams, sid);
  EXPECT_EQ(ends.size(), 2u) << "both sources were recorded";
  std::size_t checked = 0;
  EXPECT_EQ(toneFault(withoutTheStopsFlush(ledger), 440, {"MIC"}, checked), "")
      << ledgerText(ledger, *stores.captureStreams, sid);
  EXPECT_GT(checked, 5u * 24000) << "seconds of the tone";
  std::size_t recovered = 0;
  for (const auto& [seq, chunk] : ledger) recovered += chunk.recovered ? 1 : 0;
  EXPECT_GE(recovered, 3u) << "what the end left was sent by the recovery";
  EXPECT_FALSE(fs::exists(user.spoolRoot() / sid));
  EXPECT_FALSE(spoolKeyStored(sid));
  app.expectEndsOnSignal();
}

// A retaining recording of a steady tone whose next chunk really loses the
// race with a lease renewal: its PUT reaches the service only after the
// heartbeat that renewed the lease it names was answered, and the service's
// own handler judges it. The chunk is resent under the renewed lease with its
// key and reaches the service while the recording goes on; at the end every
// chunk is there once, the tone's, and nothing is left to recover.
TEST_F(RecordingFaultsDesktopTest,
       FixtureModeAChunkThatLosesTheLeaseRaceArrivesDuringTheRecording) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  ServerSine sine(440);
  ASSERT_TRUE(sine.ready()) << "no sine generator on the session's sound server";
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  const RetainingUser user(double_.baseURL());
  ASSERT_TRUE(user.seeded());
  App app(fixtureLaunch(double_.baseURL()), "recording-lease-race");
  ASSERT_NO_FATAL_FAILURE(openPanel(app));
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return app.panelText("[data-key=policy] option:checked") == "音声を保存する";
  }));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump() << "\n"
      << requestLog(double_.service());
  std::string sid;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    sid = firstCaptureSession(double_.service());
    return sid.size() == 36u;
  }));
  ASSERT_TRUE(
      app.waitFor([&](const json&) { return stores.retainedChunks->ledger(sid).size() >= 3; }, 90s))
      << ledgerText(stores.retainedChunks->ledger(sid), *stores.captureStreams, sid);

  // The next chunk PUT waits until the next heartbeat has been answered.
  const std::size_t uploadsBefore = chunkUploads(double_.service(), sid).size();
  double_.service().script("PUT", "/v1/capture-sessions/{sid}/chunks/{seq}",
                           servicedouble::ScriptedReply::holdUntilAnswered(
                               "POST", "/v1/capture-sessions/" + sid + "/heartbeat"));
  std::uint64_t raced = 0;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    const auto uploads = chunkUploads(double_.service(), sid);
    if (uploads.size() <= uploadsBefore) return false;
    raced = sequenceOf(uploads[uploadsBefore]);
    return true;
  }));
  // It arrives while the recording goes on.
  std::set<std::string> states;
  ASSERT_TRUE(app.waitFor(
      [&](const json& report) {
        const json& panel = report["audioPanel"];
        if (panel.is_object() && panel["captureState"].is_string())
          states.insert(panel["captureState"].get<std::string>());
        return stores.retainedChunks->ledger(sid).count(raced) > 0;
      },
      45s))
      << "chunk " << raced << " never reached the service\n"
      << ledgerText(stores.retainedChunks->ledger(sid), *stores.captureStreams, sid)
      << requestLog(double_.service());
  EXPECT_EQ(states, std::set<std::string>{"RECORDING"});
  std::vector<servicedouble::RecordedRequest> attempts;
  for (const auto& upload : chunkUploads(double_.service(), sid))
    if (sequenceOf(upload) == raced) attempts.push_back(upload);
  ASSERT_GE(attempts.size(), 2u) << "refused under the lease it lost, then sent again";
  std::cout << "chunk " << raced << " sent under leases";
  for (const auto& attempt : attempts)
    std::cout << " " << attempt.header("X-Lease-Version").value_or("?");
  std::cout << std::endl;
  for (const auto& attempt : attempts)
    EXPECT_EQ(attempt.header("Idempotency-Key"), attempts[0].header("Idempotency-Key"));
  EXPECT_NE(attempts.back().header("X-Lease-Version"), attempts[0].header("X-Lease-Version"));
  // Later chunks follow it.
  const std::size_t held = stores.retainedChunks->ledger(sid).size();
  ASSERT_TRUE(app.waitFor(
      [&](const json&) { return stores.retainedChunks->ledger(sid).size() >= held + 2; }, 30s));

  ASSERT_TRUE(clickWhenEnabled(app, "[data-action=END]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump();
  ASSERT_TRUE(app.waitFor([&](const json&) {
    return endedStatus(app.panelText(".recording-panel-status"));
  })) << app.panelText(".recording-panel-status").dump();
  EXPECT_EQ(app.panelText("ul.recoveries li"), nullptr) << "nothing is left to recover";
  const auto ledger = stores.retainedChunks->ledger(sid);
  std::cout << "chunk ledger (seq source segment first+count), raced chunk " << raced << ":\n"
            << ledgerText(ledger, *stores.captureStreams, sid) << std::flush;
  std::map<std::string, std::uint64_t> ends;
  EXPECT_EQ(tilingFault(ledger, *stores.captureStreams, sid, ends), "");
  EXPECT_EQ(ends.size(), 2u) << "both sources were recorded";
  std::size_t checked = 0;
  EXPECT_EQ(toneFault(withoutTheStopsFlush(ledger), 440, {"MIC"}, checked), "");
  EXPECT_GT(checked, 5u * 24000) << "seconds of the tone";
  for (const auto& [seq, chunk] : ledger) EXPECT_FALSE(chunk.recovered) << seq;
  app.expectEndsOnSignal();
}

// What the watch of one source saw, for the checks below.
struct SourceTimeline {
  // Every admitted frame: its place on the session timeline, when it was
  // captured, and its segment.
  struct Frame {
    std::uint64_t firstSample;
    std::uint64_t samples;
    std::uint64_t monoStartNS;
    std::string segment;
    bool inputGap;
  };
  std::vector<Frame> frames;
};

// Collects what the double admits, per session and source; the double's
// serving thread hands it the frames.
class AdmittedFrames {
 public:
  void take(const servicedouble::CaptureStreamStore::AdmittedFrame& frame) {
    std::lock_guard lock(mutex_);
    sessions_[frame.sessionID][frame.source].frames.push_back(
        {frame.firstSample, frame.pcm16LE.size() / 2, frame.monoStartNS, frame.segment,
         frame.inputGap});
  }
  std::map<std::string, SourceTimeline> of(const std::string& sid) const {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(sid);
    return found == sessions_.end() ? std::map<std::string, SourceTimeline>{} : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, SourceTimeline>> sessions_;
};

// Where the frames of one source depart from the clock: every frame's place
// on the session timeline must be the time it was captured, counted from the
// source's first frame, within `toleranceNS`; empty when each is.
std::string clockFault(const SourceTimeline& timeline, std::uint64_t toleranceNS) {
  if (timeline.frames.empty()) return "no frames";
  const SourceTimeline::Frame& first = timeline.frames.front();
  std::int64_t worst = 0;
  std::size_t worstAt = 0;
  for (std::size_t i = 0; i < timeline.frames.size(); ++i) {
    const SourceTimeline::Frame& frame = timeline.frames[i];
    const auto placed =
        static_cast<std::int64_t>((frame.firstSample - first.firstSample) * 1'000'000'000 / 24'000);
    const auto captured = static_cast<std::int64_t>(frame.monoStartNS - first.monoStartNS);
    if (std::llabs(placed - captured) > std::llabs(worst)) {
      worst = placed - captured;
      worstAt = i;
    }
  }
  if (static_cast<std::uint64_t>(std::llabs(worst)) <= toleranceNS) return "";
  return "frame " + std::to_string(worstAt) + " (sample " +
         std::to_string(timeline.frames[worstAt].firstSample) + ") stands " +
         std::to_string(worst / 1'000'000) + " ms off the time it was captured";
}

// The holes between a source's admitted frames that no new segment starts:
// audio that went missing unmarked.
std::string unmarkedHoles(const SourceTimeline& timeline) {
  std::string holes;
  for (std::size_t i = 1; i < timeline.frames.size(); ++i) {
    const auto& previous = timeline.frames[i - 1];
    const auto& frame = timeline.frames[i];
    const std::uint64_t end = previous.firstSample + previous.samples;
    if (frame.firstSample != end && frame.segment == previous.segment)
      holes += "a hole of " + std::to_string(frame.firstSample - end) + " samples at " +
               std::to_string(end) + " within a segment; ";
  }
  return holes;
}

// A recording whose sound server is killed (SIGKILL, as a crash) 10 s in and
// started again a second later, ten times over (NORVALE_SERVER_KILLS, 10
// unless set), each in a recording of its own: no recording ends in an error;
// both sources come back after each crash, in new segments at the time they
// were captured; the first audio after the server's return was captured
// within half a second of its device sounding again.
TEST_F(RecordingFaultsDesktopTest, FixtureModeRecordingsOutliveTheirSoundServerKilledTenTimes) {
  const char* killsText = std::getenv("NORVALE_SERVER_KILLS");
  const int kills = killsText ? std::atoi(killsText) : 10;
  ASSERT_GT(kills, 0);
  AdmittedFrames admitted;
  // Each recording's tone, checked as the double admits it.
  std::mutex watching;
  std::shared_ptr<LiveToneWatch> watch;
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  stores.captureStreams->onAdmittedFrame(
      [&](const servicedouble::CaptureStreamStore::AdmittedFrame& frame) {
        admitted.take(frame);
        std::shared_ptr<LiveToneWatch> current;
        {
          std::lock_guard lock(watching);
          current = watch;
        }
        if (current) current->take(frame);
      });
  // Whatever server runs when the test ends, a restarted one too, stops.
  struct StopRestarted {
    bool restarted = false;
    ~StopRestarted() {
      if (restarted) stopSoundServerForTesting();
    }
  } stopRestarted;
  auto tone = std::make_unique<TestTone>();
  auto sine = std::make_unique<ServerSine>(440);
  ASSERT_TRUE(tone->ready() && sine->ready());
  App app(fixtureLaunch(double_.baseURL()), "recording-server-killed");
  ASSERT_NO_FATAL_FAILURE(openPanel(app));

  std::vector<std::string> failures;
  std::vector<double> resumedAfterMS;
  for (int run = 0; run < kills; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    {
      std::lock_guard lock(watching);
      watch = std::make_shared<LiveToneWatch>(440, std::set<std::string>{"MIC"});
    }
    ASSERT_TRUE(clickWhenEnabled(app, "[data-action=START]:enabled"));
    ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStartTimeout))
        << app.panelText(".recording-panel-status").dump();
    std::string sid;
    ASSERT_TRUE(app.waitFor([&](const json&) {
      sid = lastCaptureSession(double_.service());
      return sid.size() == 36u && admitted.of(sid).size() == 2u;
    }));
    std::this_thread::sleep_for(10s);
    // The state is watched from the kill on: an error at any moment counts.
    std::set<std::string> states;
    const auto watchStates = [&](const json& report) {
      const json& panel = report["audioPanel"];
      if (panel.is_object() && panel["captureState"].is_string())
        states.insert(panel["captureState"].get<std::string>());
    };
    // Killed with the tones still playing: unloading them first makes the
    // server rewind its sink, which can leave a few samples of neither tone
    // nor silence in the last audio captured before the kill.
    ASSERT_TRUE(killSoundServerForTesting());
    tone.reset();
    sine.reset();
    const auto outage = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < outage) {
      if (auto report = app.report()) watchStates(*report);
      std::this_thread::sleep_for(50ms);
    }
    stopRestarted.restarted = restartSoundServerForTesting();
    ASSERT_TRUE(stopRestarted.restarted);
    const std::uint64_t backNS = monotonicNowNS();
    tone = std::make_unique<TestTone>();
    sine = std::make_unique<ServerSine>(440);
    ASSERT_TRUE(tone->ready() && sine->ready());
    // When each device sounds again, as a client of its own hears it:
    // PulseAudio's null sink renders its first block after a fresh start only
    // two seconds in, whoever records it.
    const std::map<std::string, std::shared_ptr<MonitorRecorder>> probes = {
        {"SYSTEM", std::make_shared<MonitorRecorder>("norvale_null.monitor", 48'000)},
        {"MIC", std::make_shared<MonitorRecorder>("norvale_test_tone", 48'000)}};
    // Both sources back with two seconds of sound each.
    const auto resumed = [&] {
      const auto sources = admitted.of(sid);
      if (sources.size() != 2u) return false;
      for (const auto& [source, timeline] : sources) {
        std::uint64_t after = 0;
        for (const auto& frame : timeline.frames)
          if (frame.monoStartNS >= backNS && !frame.inputGap) after += frame.samples;
        if (after < 48'000) return false;
      }
      return true;
    };
    const bool back = app.waitFor(
                             [&](const json& report) {
                               watchStates(report);
                               return resumed() || states.count("ERROR") > 0;
                             },
                             40s)
                          .has_value();
    if (!back || states.count("ERROR")) {
      failures.push_back("run " + std::to_string(run + 1) + ": " +
                         app.panelText(".recording-panel-status").dump());
    }
    EXPECT_EQ(states.count("ERROR"), 0u) << app.panelText(".recording-panel-status").dump();
    for (const auto& [source, timeline] : admitted.of(sid)) {
      SCOPED_TRACE(source);
      EXPECT_EQ(unmarkedHoles(timeline), "");
      EXPECT_EQ(clockFault(timeline, 100'000'000), "");
      std::optional<std::uint64_t> firstAfter;
      std::uint64_t firstSampleAfter = 0;
      for (const auto& frame : timeline.frames)
        if (frame.monoStartNS >= backNS && !frame.inputGap) {
          firstAfter = frame.monoStartNS;
          firstSampleAfter = frame.firstSample;
          break;
        }
      ASSERT_TRUE(firstAfter) << "the source came back";
      EXPECT_NE(timeline.frames.back().segment, timeline.frames.front().segment)
          << "the crash ends the segment";
      const std::uint64_t soundedNS = probes.at(source)->firstArrivalNS();
      ASSERT_GT(soundedNS, 0u) << "the device sounds again";
      resumedAfterMS.push_back(static_cast<double>(static_cast<std::int64_t>(*firstAfter) -
                                                   static_cast<std::int64_t>(soundedNS)) /
                               1e6);
      // Where the device's return stands on the source's timeline, counted
      // from its first frame as the clock check above does.
      const SourceTimeline::Frame& first = timeline.frames.front();
      const std::int64_t soundedSample =
          static_cast<std::int64_t>(first.firstSample) +
          (static_cast<std::int64_t>(soundedNS) - static_cast<std::int64_t>(first.monoStartNS)) *
              24'000 / 1'000'000'000;
      std::cout << "run " << run + 1 << " " << source << ": captured again "
                << resumedAfterMS.back() << " ms after its device sounded again, "
                << (soundedNS - backNS) / 1'000'000
                << " ms after the server was back; first new sample " << firstSampleAfter
                << ", the device back at sample " << soundedSample << " ("
                << static_cast<std::int64_t>(firstSampleAfter) - soundedSample << " samples later)"
                << std::endl;
    }
    ASSERT_TRUE(clickWhenEnabled(app, "[data-action=END]:enabled"));
    ASSERT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED", "ERROR"}), kStartTimeout));
    EXPECT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"}), 1s))
        << app.panelText(".recording-panel-status").dump();
    std::shared_ptr<LiveToneWatch> finished;
    {
      std::lock_guard lock(watching);
      finished.swap(watch);
    }
    for (const auto& [source, figures] : finished->finish()) {
      SCOPED_TRACE(source);
      EXPECT_EQ(figures.faults, "") << "the tone, every sample once";
      EXPECT_GT(figures.checked + figures.silent, 10u * 24'000) << "seconds of it";
    }
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  for (const double ms : resumedAfterMS) EXPECT_LE(ms, 500.0) << "resumed within 0.5 s";
  app.expectEndsOnSignal();
}

// The program is stopped (SIGSTOP) for 20 s in a recording, longer than the
// sound server keeps a stopped client's audio: what the server kept reaches
// the service at its own places, the rest of the stall is a gap the program
// marks (a new segment after it, the user told that the input was restored
// with a possible gap), and every sample after it stands at the time it was
// captured, each the tone's and each once.
TEST_F(RecordingFaultsDesktopTest, FixtureModeARecordingStoppedForTwentySecondsMarksItsGap) {
  TestTone tone;
  ASSERT_TRUE(tone.ready()) << "no test tone source on the session's sound server";
  ServerTone sound("norvale_null", 440);
  ASSERT_TRUE(sound.loaded());
  LiveToneWatch watch(440, {"MIC"});
  AdmittedFrames admitted;
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  stores.captureStreams->onAdmittedFrame(
      [&](const servicedouble::CaptureStreamStore::AdmittedFrame& frame) {
        watch.take(frame);
        admitted.take(frame);
      });
  App app(fixtureLaunch(double_.baseURL()), "recording-stopped-twenty");
  ASSERT_NO_FATAL_FAILURE(openPanel(app));
  ASSERT_TRUE(app.panelClick("[data-action=START]:enabled"));
  ASSERT_TRUE(app.waitFor(captureIs({"RECORDING"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump();
  std::string sid;
  ASSERT_TRUE(app.waitFor([&](const json&) {
    sid = firstCaptureSession(double_.service());
    return sid.size() == 36u;
  }));
  const auto everySourceHeard = [&](std::uint64_t samples) {
    const auto heard = samplesHeard(stores, sid);
    return heard.size() == 2u && std::all_of(heard.begin(), heard.end(), [&](const auto& entry) {
             return entry.second >= samples;
           });
  };
  ASSERT_TRUE(app.waitFor([&](const json&) { return everySourceHeard(3 * 24'000); }, 30s));

  const std::uint64_t stoppedNS = monotonicNowNS();
  app.child().signal(SIGSTOP);
  std::this_thread::sleep_for(20s);
  app.child().signal(SIGCONT);
  const std::uint64_t continuedNS = monotonicNowNS();
  // The program says so when it marks the gap.
  bool told = false;
  const auto watchStatus = [&] {
    told = told || app.panelText(".recording-panel-status") ==
                       "音声入力を復旧しました。途切れた区間がある可能性があります。";
  };
  // Eight seconds of both after the stall.
  const auto heardAfter = [&] {
    const auto sources = admitted.of(sid);
    if (sources.size() != 2u) return false;
    for (const auto& [source, timeline] : sources) {
      std::uint64_t after = 0;
      for (const auto& frame : timeline.frames)
        if (frame.monoStartNS >= continuedNS) after += frame.samples;
      if (after < 8 * 24'000) return false;
    }
    return true;
  };
  ASSERT_TRUE(app.waitFor(
      [&](const json&) {
        watchStatus();
        return heardAfter();
      },
      60s))
      << app.panelText(".recording-panel-status").dump();
  EXPECT_TRUE(app.waitFor(captureIs({"RECORDING"})))
      << app.panelText(".recording-panel-status").dump();
  ASSERT_TRUE(clickWhenEnabled(app, "[data-action=END]:enabled"));
  EXPECT_TRUE(app.waitFor(captureIs({"COMPLETED", "ENDED"}), kStartTimeout))
      << app.panelText(".recording-panel-status").dump();

  const std::map<std::string, LiveToneWatch::Figures> figures = watch.finish();
  EXPECT_EQ(figures.size(), 2u);
  for (const auto& [source, f] : figures) {
    SCOPED_TRACE(source);
    EXPECT_EQ(f.faults, "") << "every sample the tone's, in order";
  }
  for (const auto& [source, timeline] : admitted.of(sid)) {
    SCOPED_TRACE(source);
    EXPECT_EQ(unmarkedHoles(timeline), "");
    EXPECT_EQ(clockFault(timeline, 100'000'000), "");
    // The stall is a gap between two segments: before it the audio of the
    // first seconds the server kept, after it audio captured once the
    // program ran again.
    std::optional<std::size_t> gap;
    for (std::size_t i = 1; i < timeline.frames.size(); ++i)
      if (timeline.frames[i].segment != timeline.frames[i - 1].segment) gap = i;
    ASSERT_TRUE(gap) << "a new segment after the stall";
    const auto& before = timeline.frames[*gap - 1];
    const auto& after = timeline.frames[*gap];
    std::cout << source << ": audio up to "
              << (static_cast<std::int64_t>(before.monoStartNS) -
                  static_cast<std::int64_t>(stoppedNS)) /
                     1'000'000
              << " ms into the stall, then from "
              << (static_cast<std::int64_t>(after.monoStartNS) -
                  static_cast<std::int64_t>(continuedNS)) /
                     1'000'000
              << " ms after it" << std::endl;
    EXPECT_GE(after.monoStartNS, continuedNS - 100'000'000);
    EXPECT_GT(after.firstSample, before.firstSample + before.samples) << "the gap is left open";
  }
  EXPECT_TRUE(told) << "the user was told of the gap";
  EXPECT_EQ(stores.captureStreams->violations(), std::vector<std::string>());
  app.expectEndsOnSignal();
}

}  // namespace recording_faults_desktop_test
}  // namespace norvale
