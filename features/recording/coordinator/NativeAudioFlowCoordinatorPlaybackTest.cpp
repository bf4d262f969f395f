/*
 * Sends playback commands to a coordinator and checks three records of what followed: the
 * projection in slot(), the Range headers the service received, and the QueueLog. Reading ahead
 * depends on how many chunks wait, so a test moves playback on by lowering queue_->pending, or
 * sets playsAtOnce to let it run through. Expiry depends on leaseNow_ alone. A case that needs a
 * new coordinator calls make() and then present() or loadAssets(), because a new one has neither
 * rows nor assets.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/TaskScope.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/AudioDeviceHost.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorTestFixture.h"
#include "features/recording/coordinator/RecordingPlaybackState.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/session/client/APIClient.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioPlaybackQueue.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/BinaryRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PlaybackRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale {
namespace coordinatorplaybacktest {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::PlaybackStore;
using servicedouble::Reply;
using servicedouble::ScriptedReply;
using servicedouble::TranscriptStore;

constexpr const char* kStaleLine =
    "選択した発言の版または確定状態が変わりました。文字起こしを更新し、時刻を選び直してください。";

// What the coordinator did with its playback queues, kept by the test after
// the coordinator dropped them.
struct QueueLog {
  int made = 0;
  std::vector<std::string> chunks;
  std::int64_t pending = 0;
  bool started = false;
  bool stopped = false;
  bool interrupted = false;
  // Chunks are heard as soon as they are handed over.
  bool playsAtOnce = false;
  // The output goes away once this many chunks were handed over.
  std::optional<std::size_t> interruptAfter;
  bool refuseChunks = false;
};

// A playback queue that plays nothing: the test decides when chunks have
// been heard and when the output goes away.
class FakePlaybackQueue final : public AudioPlaybackQueue {
 public:
  explicit FakePlaybackQueue(std::shared_ptr<QueueLog> log) : log_(std::move(log)) {}
  // A stopped queue reports nothing waiting, whatever the test last wrote to pending.
  std::int64_t pendingBuffers() override { return log_->stopped ? 0 : log_->pending; }
  bool interrupted() override { return log_->interrupted; }
  void enqueue(std::string_view pcm) override {
    // Two waiting chunks are the limit: the first two calls raise pending to 2 and a third throws,
    // so reading too far ahead shows up as a failed playback.
    if (log_->stopped || log_->pending > 1 || log_->refuseChunks)
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidPCM);
    log_->chunks.emplace_back(pcm);
    if (!log_->playsAtOnce) ++log_->pending;
    // Checked after the chunk is logged, so with interruptAfter at 1 the first chunk is accepted
    // and the output is gone right after it.
    if (log_->interruptAfter && log_->chunks.size() >= *log_->interruptAfter)
      log_->interrupted = true;
  }
  void start() override {
    if (log_->stopped) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
    log_->started = true;
  }
  void stop() override {
    log_->stopped = true;
    log_->pending = 0;
  }

 private:
  std::shared_ptr<QueueLog> log_;
};

// Devices whose playback outputs are fake queues logging to the log the
// test holds when the output is made (a case may start a fresh log); while
// `unavailable` is set no output can be made.
class FakePlaybackDevices final : public AudioDeviceHost {
 public:
  explicit FakePlaybackDevices(const std::shared_ptr<QueueLog>& log) : log_(log) {}
  bool unavailable = false;

  NativeMicrophoneAutoResolution resolveAutomaticMicrophone() override {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
  }
  Task<void> permissions(std::set<AudioSource>) override { co_return; }
  std::unique_ptr<AudioPlaybackQueue> makePlaybackQueue() override {
    if (unavailable) throw std::runtime_error("no output");
    ++log_->made;
    return std::make_unique<FakePlaybackQueue>(log_);
  }

 private:
  // Refers to the test's own pointer. After queue_ is given a fresh log, the next output writes to
  // that one, while queues made earlier keep their old log alive through their own shared_ptr.
  const std::shared_ptr<QueueLog>& log_;
};

// The coordinator's two playback flows through a real session client over
// libsoup against the service double's transcript, playback targets and
// recorded audio, on a private main context iterated by the test; the
// output is a fake queue and the lease clock is the test's.
class CoordinatorPlaybackTest : public coordinator_test_fixture::CoordinatorFixture {
 public:
  CoordinatorPlaybackTest() {
    transcripts_ = servicedouble::installTranscriptRoutes(double_.service(), accounts_);
    binaries_ = servicedouble::installBinaryRoutes(double_.service());
    playback_ =
        servicedouble::installPlaybackRoutes(double_.service(), accounts_, binaries_, transcripts_);
    meeting_ = addMeeting();
    // Revision 5 with three utterances is the base the tests count on: present() expects three
    // rows, and the stale cases use 4 and 6 as the revisions on either side.
    transcripts_->setTranscript(meeting_, 5, TranscriptStore::utterances(0, 3));
    make();
  }
  // The coordinator holds a pointer to outputs_ and a clock that reads this object, so it must go
  // before the members of this class are destroyed.
  ~CoordinatorPlaybackTest() override { coordinator_.reset(); }

  void make() {
    NativeAudioFlowCoordinator::Environment environment = this->environment();
    // playbackAllowed needs both rights, so without them a play command would be refused before it
    // made a request.
    environment.initialAccess.transcript = environment.initialAccess.playback = true;
    environment.nowNS = [] { return std::uint64_t{1}; };
    environment.leaseNowNS = [this] {
      // Each reading moves the clock on by leaseStep_. At the default of 0 time stands still until
      // a test adds to leaseNow_.
      leaseNow_ += leaseStep_;
      return leaseNow_;
    };
    environment.nowDate = [] { return 1000.0; };
    environment.spoolNow = [] { return 1000.0; };
    environment.devices = &outputs_;
    coordinator_ = std::make_unique<NativeAudioFlowCoordinator>(std::move(environment));
    keepValidPublications();
  }

  void present() {
    scope_.spawn(coordinator_->refreshTranscriptTailForPresentation());
    // Lets the refresh begin, so that the wait below does not take one that has not started for
    // one that is finished.
    loop_.drain(10);
    ASSERT_TRUE(waitFor([&] { return !coordinator_->transcriptLoading(); }));
    ASSERT_EQ(coordinator_->transcriptRows().size(), 3u);
  }
  void loadAssets() {
    bool done = false;
    // The coroutine takes its values as parameters, which live in its frame. Captures would live
    // in the temporary lambda, which is gone before the coroutine ends.
    scope_.spawn([](NativeAudioFlowCoordinator& c, bool& done) -> Task<void> {
      co_await c.refreshAssets(c.epoch());
      done = true;
    }(*coordinator_, done));
    ASSERT_TRUE(waitFor([&] { return done; }));
  }
  // The selection of shown row `n` as the page sends it.
  json selection(std::size_t n) const {
    const json& row = coordinator_->transcriptRows().at(n);
    return {{"utteranceId", row.at("id")},
            {"partId", row.at("partId")},
            {"partRevision", row.at("partRevision")},
            {"revision", coordinator_->transcriptPlaybackRevision()}};
  }
  json slot() const { return coordinator_->playbackProjection(); }
  bool settled() const {
    const std::string phase = slot()["phase"];
    // IDLE covers both a finished and a stopped playback, so tests that wait for this still check
    // which end was reached.
    return phase == "IDLE" || phase == "FAILED";
  }
  std::vector<servicedouble::RecordedRequest> requests(const std::string& fragment) {
    std::vector<servicedouble::RecordedRequest> found;
    for (auto& request : double_.service().requests())
      if (request.path.find(fragment) != std::string::npos) found.push_back(request);
    return found;
  }
  std::vector<std::string> rangesRead() {
    std::vector<std::string> ranges;
    for (const auto& request : requests("/v1/audio/"))
      ranges.push_back(request.header("Range").value_or(""));
    return ranges;
  }
  static std::string tonePCM(std::int64_t samples, std::int64_t first, std::int64_t count) {
    // Skips the 44 header bytes and counts two bytes a sample: first 240000 with count 60000
    // starts at byte 480044 and takes 120000 bytes, the same bytes as the range 480044-600043.
    return PlaybackStore::toneWAV(samples).substr(44 + 2 * first, 2 * count);
  }

  std::shared_ptr<TranscriptStore> transcripts_;
  std::shared_ptr<servicedouble::BinaryStore> binaries_;
  std::shared_ptr<PlaybackStore> playback_;
  std::uint64_t leaseNow_ = 1'000'000'000;
  std::uint64_t leaseStep_ = 0;
  std::shared_ptr<QueueLog> queue_ = std::make_shared<QueueLog>();
  FakePlaybackDevices outputs_{queue_};
};

TEST_F(CoordinatorPlaybackTest, TranscriptPlaybackReadsAheadAtMostTwoRangesAndEndsIdle) {
  // 300000 samples are 600000 bytes of sound. With 240000 bytes to a range that makes two full
  // ranges and a last one of 120000 bytes.
  playback_->setToneSamples(300000);
  present();
  command("PLAY_TRANSCRIPT", selection(0));
  json state = slot();
  EXPECT_EQ(state["phase"], "RESOLVING");
  EXPECT_EQ(state["mode"], "TRANSCRIPT");
  EXPECT_EQ(state["canStop"], true);
  EXPECT_EQ(state["selection"], selection(0));
  EXPECT_EQ(state["message"], "この時刻の保存音声を確認しています。");

  ASSERT_TRUE(waitFor([&] { return queue_->chunks.size() == 2; }));
  EXPECT_EQ(slot()["phase"], "PLAYING");
  EXPECT_EQ(slot()["message"], "選択した発言の時刻から再生しています。");
  EXPECT_EQ(published_.back()["transcriptPlayback"]["phase"], "PLAYING");
  // Two chunks wait: no third range is asked for until one has been heard.
  loop_.drain(150);
  // The three reads are the 44-byte header and two ranges of sound; the third range has to wait.
  EXPECT_EQ(rangesRead().size(), 3u);
  // One chunk has been heard, which makes room for exactly one more range.
  queue_->pending = 1;
  ASSERT_TRUE(waitFor([&] { return queue_->chunks.size() == 3; }));
  EXPECT_EQ(slot()["phase"], "PLAYING");
  queue_->pending = 0;
  ASSERT_TRUE(waitFor([&] { return settled(); }));

  state = slot();
  EXPECT_EQ(state["phase"], "IDLE");
  EXPECT_EQ(state["canStop"], false);
  EXPECT_EQ(state["selection"], nullptr);
  EXPECT_EQ(state["message"], "");
  // The sound starts at byte 44, so the first full range ends at 44 + 240000 - 1 = 240043, and the
  // last ends with the file at 600043.
  EXPECT_EQ(rangesRead(), (std::vector<std::string>{"bytes=0-43", "bytes=44-240043",
                                                    "bytes=240044-480043", "bytes=480044-600043"}));
  ASSERT_EQ(queue_->chunks.size(), 3u);
  EXPECT_EQ(queue_->chunks[0], tonePCM(300000, 0, 120000));
  EXPECT_EQ(queue_->chunks[2], tonePCM(300000, 240000, 60000));
  EXPECT_TRUE(queue_->started);
  EXPECT_TRUE(queue_->stopped);
  EXPECT_EQ(queue_->made, 1);

  const auto targets = requests("/playback-target");
  // The target is resolved once and then serves all the reads, which carry it in a header as
  // checked below.
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].path, "/v1/meetings/" + meeting_ + "/transcript/" +
                                 selection(0)["utteranceId"].get<std::string>() +
                                 "/playback-target");
  EXPECT_EQ(targets[0].query, (std::map<std::string, std::string>{
                                  {"part_id", selection(0)["partId"].get<std::string>()},
                                  {"part_revision", "1"},
                                  {"transcript_revision", "5"}}));
  for (const auto& read : requests("/v1/audio/")) {
    EXPECT_TRUE(read.header("X-Transcript-Playback-Target").has_value());
    // The ranges count bytes of the file itself, so the body must not arrive in a compressed
    // encoding.
    EXPECT_EQ(read.header("Accept-Encoding"), "identity");
  }
}

TEST_F(CoordinatorPlaybackTest, TranscriptPlaybackStartsAtTheUtterancesSample) {
  struct Case {
    const char* name;
    std::size_t row;  // utterance n starts at n seconds: sample 24000 n
    std::int64_t toneSamples;
    std::vector<std::string> ranges;
  };
  // The first byte is 44 + 2 * 24000 * row: row 1 starts at 48044 and row 2 at 96044. With 48001
  // samples row 2 has a single sample left, the bytes 96044-96045. The last two cases sit on
  // either side of a range's end: 120000 samples fill one range, and one more sample needs a
  // second range of two bytes.
  const Case cases[] = {
      {"second utterance", 1, 30000, {"bytes=0-43", "bytes=48044-60043"}},
      {"utterance on the last sample", 2, 48001, {"bytes=0-43", "bytes=96044-96045"}},
      {"one full range", 0, 120000, {"bytes=0-43", "bytes=44-240043"}},
      {"one byte pair over a range",
       0,
       120001,
       {"bytes=0-43", "bytes=44-240043", "bytes=240044-240045"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service keeps its requests from case to case, and rangesRead() must see those of this
    // case alone.
    double_.service().clearRequests();
    playback_ =
        servicedouble::installPlaybackRoutes(double_.service(), accounts_, binaries_, transcripts_);
    playback_->setToneSamples(c.toneSamples);
    queue_ = std::make_shared<QueueLog>();
    // No chunk is left waiting, so the playback runs to its end without help from the test.
    queue_->playsAtOnce = true;
    make();
    present();
    command("PLAY_TRANSCRIPT", selection(c.row));
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    EXPECT_EQ(slot()["phase"], "IDLE");
    EXPECT_EQ(rangesRead(), c.ranges);
  }
}

TEST_F(CoordinatorPlaybackTest, ACommandForARowNotShownIsRefusedWithoutAnyRequest) {
  present();
  struct Case {
    const char* name;
    std::function<json(json)> change;
  };
  // Each change keeps the payload well formed and alters one field, so what refuses it is the
  // comparison with the shown rows. The rows have transcript revision 5 and part revision 1, which
  // makes 4 older and 2 later.
  const Case cases[] = {
      {"another utterance",
       [](json s) {
         s["utteranceId"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
         return s;
       }},
      {"an older transcript revision",
       [](json s) {
         s["revision"] = 4;
         return s;
       }},
      {"a later part revision",
       [](json s) {
         s["partRevision"] = 2;
         return s;
       }},
      {"another part",
       [](json s) {
         s["partId"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json refused = c.change(selection(1));
    command("PLAY_TRANSCRIPT", refused);
    const json state = slot();
    EXPECT_EQ(state["phase"], "FAILED");
    EXPECT_EQ(state["mode"], "TRANSCRIPT");
    // The refused selection is shown as it was sent, although no row matches it.
    EXPECT_EQ(state["selection"], refused);
    EXPECT_EQ(state["canStop"], false);
    EXPECT_EQ(state["errorCode"], "TRANSCRIPT_PLAYBACK_STALE");
    EXPECT_EQ(state["message"], std::string("時刻からの再生・開始条件の確認: ") + kStaleLine +
                                    "（確認コード: TRANSCRIPT_PLAYBACK_STALE）");
  }
  // A payload the selection parse refuses is dropped without a trace.
  const std::size_t publications = published_.size();
  json extra = selection(1);
  // One key more than a selection has is enough for the parse to refuse it, and so is an ID in
  // upper case.
  extra["sample"] = 0;
  command("PLAY_TRANSCRIPT", extra);
  json upper = selection(1);
  upper["partId"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  command("PLAY_TRANSCRIPT", upper);
  EXPECT_EQ(published_.size(), publications);
  // Gives a request sent by mistake the time to arrive before the lists are checked.
  loop_.drain(50);
  EXPECT_TRUE(requests("/playback-target").empty());
  EXPECT_TRUE(requests("/v1/audio/").empty());
  EXPECT_EQ(queue_->made, 0);
}

TEST_F(CoordinatorPlaybackTest, AFailureOnTheWayIsShownWithItsStageAndCode) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorPlaybackTest&)> arrange;
    const char* code;
    const char* stage;
    const char* suffix;
  };
  // The cases follow the order of a playback: target, header, output, chunks. The suffix is filled
  // only when the service answered with an error, and it repeats the service's code only where
  // that is a known playback code; INTERNAL leaves just the HTTP status.
  const Case cases[] = {
      {"target refused for the audio",
       [](CoordinatorPlaybackTest& t) { t.playback_->refuseTargets(403, "AUDIO_FORBIDDEN"); },
       "AUDIO_FORBIDDEN", "再生位置の確認", "（確認コード: AUDIO_FORBIDDEN / HTTP 403）"},
      {"target not mapped",
       [](CoordinatorPlaybackTest& t) {
         t.playback_->refuseTargets(409, "TRANSCRIPT_PLAYBACK_GAP");
       },
       "TRANSCRIPT_PLAYBACK_GAP", "再生位置の確認",
       "（確認コード: TRANSCRIPT_PLAYBACK_GAP / HTTP 409）"},
      {"target refused without a playback code",
       [](CoordinatorPlaybackTest& t) { t.playback_->refuseTargets(500, "INTERNAL"); },
       "PLAYBACK_FAILED", "再生位置の確認", "（HTTP 500）"},
      {"the service moved on to another revision",
       [](CoordinatorPlaybackTest& t) {
         // The page was loaded at revision 5, so the command passes the local check and it is the
         // service, now at 6, that refuses.
         t.transcripts_->setTranscript(t.meeting_, 6, TranscriptStore::utterances(0, 3));
       },
       "TRANSCRIPT_PLAYBACK_STALE", "再生位置の確認",
       "（確認コード: TRANSCRIPT_PLAYBACK_STALE / HTTP 409）"},
      {"target lifetime spent before it arrived",
       [](CoordinatorPlaybackTest& t) {
         t.playback_->setRemainingMS(5);
         // Each look at the clock costs 10 ms against a lifetime of 5 ms, so the target has run
         // out by the second reading.
         t.leaseStep_ = 10'000'000;
       },
       "AUDIO_INVALIDATED", "再生位置の確認", ""},
      {"asset header of another length",
       [](CoordinatorPlaybackTest& t) {
         // The stored file is swapped for one of 1000 samples after the target's tone was set, so
         // the header no longer fits the length that was expected.
         t.binaries_->putAudio(t.playback_->toneAsset(t.meeting_), PlaybackStore::toneWAV(1000));
       },
       "PLAYBACK_RESPONSE_INVALID", "音声形式の確認", ""},
      {"no output can be made", [](CoordinatorPlaybackTest& t) { t.outputs_.unavailable = true; },
       "PLAYBACK_FAILED", "出力先の準備", ""},
      {"output gone after the first chunk",
       [](CoordinatorPlaybackTest& t) { t.queue_->interruptAfter = 1; },
       "PLAYBACK_OUTPUT_UNAVAILABLE", "音声の出力", ""},
      {"queue refuses the chunk", [](CoordinatorPlaybackTest& t) { t.queue_->refuseChunks = true; },
       "PLAYBACK_RESPONSE_INVALID", "音声の出力", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what an earlier case arranged: the transcript goes back to revision 5, and the routes
    // are installed anew so that refusals and lifetimes do not carry over.
    transcripts_->setTranscript(meeting_, 5, TranscriptStore::utterances(0, 3));
    playback_ =
        servicedouble::installPlaybackRoutes(double_.service(), accounts_, binaries_, transcripts_);
    queue_ = std::make_shared<QueueLog>();
    outputs_.unavailable = false;
    leaseStep_ = 0;
    make();
    present();
    // Comes after present(), so the rows are loaded normally and only the playback meets the
    // fault.
    c.arrange(*this);
    command("PLAY_TRANSCRIPT", selection(0));
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    const json state = slot();
    EXPECT_EQ(state["phase"], "FAILED");
    EXPECT_EQ(state["mode"], "TRANSCRIPT");
    EXPECT_EQ(state["selection"], selection(0));
    EXPECT_EQ(state["canStop"], false);
    EXPECT_EQ(state["errorCode"], c.code);
    const auto failure = TranscriptPlaybackFailure::fromRawValue(c.code);
    ASSERT_TRUE(failure);
    EXPECT_EQ(state["message"], std::string("時刻からの再生・") + c.stage + ": " +
                                    std::string(failure->message()) + "（確認コード: " + c.code +
                                    "）" + c.suffix);
    // Nothing is left playing.
    EXPECT_TRUE(queue_->made == 0 || queue_->stopped);
    EXPECT_EQ(queue_->pending, 0);
  }
}

TEST_F(CoordinatorPlaybackTest, TheTargetsLifetimeBoundsReadingNotHearingWhatWasRead) {
  // The target lives for 1000 ms, and the clock later jumps by 5 seconds in one step, well past
  // its end.
  playback_->setRemainingMS(1000);
  present();
  command("PLAY_TRANSCRIPT", selection(0));
  ASSERT_TRUE(waitFor([&] { return queue_->chunks.size() == 2; }));
  // Both ranges of the asset are read; the target then runs out while they
  // play.
  leaseNow_ += 5'000'000'000;
  // Everything is read by now, so hearing the rest needs no further request and the expired target
  // does no harm.
  queue_->pending = 0;
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(slot()["phase"], "IDLE");
  EXPECT_EQ(slot()["errorCode"], nullptr);

  // Running out while ranges remain to be read fails the playback.
  playback_ =
      servicedouble::installPlaybackRoutes(double_.service(), accounts_, binaries_, transcripts_);
  playback_->setRemainingMS(1000);
  // 600000 samples make five ranges. Two are read when the clock jumps, which leaves three that
  // need a live target.
  playback_->setToneSamples(600000);
  queue_ = std::make_shared<QueueLog>();
  make();
  present();
  command("PLAY_TRANSCRIPT", selection(0));
  ASSERT_TRUE(waitFor([&] { return queue_->chunks.size() == 2; }));
  leaseNow_ += 5'000'000'000;
  // pending is still 2 here, so the playback ends through the failure and not because its chunks
  // were heard.
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(slot()["errorCode"], "AUDIO_INVALIDATED");
}

TEST_F(CoordinatorPlaybackTest, StopDuringARangeReadEndsAtOnceAndTheLateReplyChangesNothing) {
  present();
  // Holds back the header's reply, so the stop arrives while that read is under way.
  double_.service().script("GET", "/v1/audio/{id}", ScriptedReply::delayHandler(400ms));
  command("PLAY_TRANSCRIPT", selection(0));
  ASSERT_TRUE(waitFor([&] { return !requests("/v1/audio/").empty(); }));
  command("STOP_PLAY");
  EXPECT_EQ(slot()["phase"], "IDLE");
  EXPECT_EQ(slot()["canStop"], false);
  // Longer than the 400 ms delay, so the late reply has come in before the state is checked again.
  loop_.drain(700);
  EXPECT_EQ(slot()["phase"], "IDLE");
  EXPECT_EQ(slot()["errorCode"], nullptr);
  // The output is made only after the header has been read, so a stop this early leaves none
  // behind.
  EXPECT_EQ(queue_->made, 0);
  EXPECT_EQ(rangesRead().size(), 1u);
}

TEST_F(CoordinatorPlaybackTest, ALaterClickReplacesTheEarlierAndTheSameClickWhileResolvingIsOne) {
  // 60000 samples end at byte 44 + 120000 - 1 = 120043, so playback from utterance 0 would read
  // 44-120043 and from utterance 1 reads 48044-120043.
  playback_->setToneSamples(60000);
  queue_->playsAtOnce = true;
  present();
  command("PLAY_TRANSCRIPT", selection(0));
  // The same selection again while the first is still resolving starts nothing new; the limit of
  // two targets below depends on it.
  command("PLAY_TRANSCRIPT", selection(0));
  command("PLAY_TRANSCRIPT", selection(1));
  EXPECT_EQ(slot()["selection"], selection(1));
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(slot()["phase"], "IDLE");
  // Utterance 0's target may have been asked for, but its audio never is.
  EXPECT_LE(requests("/playback-target").size(), 2u);
  for (const std::string& range : rangesRead()) EXPECT_NE(range, "bytes=44-120043");
  EXPECT_EQ(rangesRead().back(), "bytes=48044-120043");
  ASSERT_EQ(queue_->chunks.size(), 1u);
  // Sample 24000 to the end is 60000 - 24000 = 36000 samples, so nothing of utterance 0 reached
  // the output.
  EXPECT_EQ(queue_->chunks[0], tonePCM(60000, 24000, 36000));
}

TEST_F(CoordinatorPlaybackTest, PagingAwayOrStoppingEndsAPlaybackInProgress) {
  // Three ways for a playback to end: the stop itself, a move to another page, and the start of a
  // recording, which blocks playback.
  for (const char* action : {"STOP_PLAY", "TRANSCRIPT_FIRST", "START"}) {
    SCOPED_TRACE(action);
    queue_ = std::make_shared<QueueLog>();
    make();
    present();
    command("PLAY_TRANSCRIPT", selection(0));
    ASSERT_TRUE(waitFor([&] { return queue_->chunks.size() == 2; }));
    command(action);
    EXPECT_EQ(slot()["phase"], "IDLE");
    EXPECT_TRUE(queue_->stopped);
    // The service's list is not cleared between the actions, so the count is compared with its
    // value just after the command.
    const std::size_t reads = rangesRead().size();
    queue_->pending = 0;
    loop_.drain(100);
    EXPECT_EQ(rangesRead().size(), reads);
    // Ends whatever the action set going, such as the recording after START, before the next round
    // replaces the coordinator.
    coordinator_->invalidate();
    loop_.drain(50);
  }
}

TEST_F(CoordinatorPlaybackTest, AssetRowsAreReadFromTheList) {
  const std::string kAsset = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string kSession = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  auto entry = [&](json changes) {
    json e = {{"id", kAsset},
              {"session_id", kSession},
              {"source", "MIC"},
              {"retention_until", "2030-01-01T00:00:00.000000Z"},
              {"status", "AVAILABLE"}};
    // Overwrites the named fields and keeps the rest, so a case spells out only what differs from
    // a playable entry.
    e.update(changes);
    return e;
  };
  struct Case {
    const char* name;
    json reply;
    json rows;
    // Counts distinct recording sessions: 1500 entries that share one session still give 1.
    std::size_t sessions;
  };
  const json row = {{"id", kAsset},
                    {"label", "マイク"},
                    {"expiresAt", "2030-01-01T00:00:00.000000Z"},
                    {"canPlay", true}};
  auto with = [&](json changes) {
    json r = row;
    r.update(changes);
    return r;
  };
  json many = json::array();
  // All entries are alike, so the expected rows can be written as 1000 copies of one row.
  for (int i = 0; i < 1500; ++i) many.push_back(entry(json::object()));
  // The list as the service sends it; no `canPlay` leaves "can_play" out.
  auto list = [&](std::optional<bool> canPlay, json assets, std::string meeting = "") {
    json reply = {{"meeting_id", meeting.empty() ? meeting_ : meeting}, {"assets", assets}};
    if (canPlay) reply["can_play"] = *canPlay;
    return reply;
  };
  const json one = json::array({entry(json::object())});
  // A row may play only if the list says can_play and the entry is AVAILABLE; a missing can_play
  // counts as false. A retention date that is no string becomes empty. A list for another meeting
  // still gives its rows but no session, and rows stop at 1000.
  const Case cases[] = {
      {"playable microphone asset", list(true, one), json::array({row}), 1},
      {"nothing may play", list(false, one), json::array({with({{"canPlay", false}})}), 1},
      {"no can_play", list(std::nullopt, one), json::array({with({{"canPlay", false}})}), 1},
      {"not available, system audio, no retention",
       list(true, json::array({entry(
                      {{"status", "EXPIRED"}, {"source", "SYSTEM"}, {"retention_until", 5}})})),
       json::array({with({{"canPlay", false}, {"label", "会議音声"}, {"expiresAt", ""}})}), 1},
      {"upper-case id kept in lower case, bad id dropped",
       list(true, json::array({entry({{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}),
                               entry({{"id", "asset-1"}})})),
       json::array({row}), 1},
      {"another meeting's list", list(true, one, "7c9e6679-7425-40de-944b-e07fc1f90ae8"),
       json::array({row}), 0},
      {"assets not a list", list(true, 3), json::array(), 0},
      {"1500 entries", list(true, many), json(std::vector<json>(1000, row)), 1},
  };
  // One coordinator serves all the cases, so these also show that a new list replaces the earlier
  // rows and sessions and does not add to them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double_.service().script("GET", "/v1/meetings/" + meeting_ + "/audio-assets",
                             ScriptedReply::respond(Reply::json(200, c.reply)));
    loadAssets();
    EXPECT_EQ(json(coordinator_->playbackForTesting().assets), c.rows);
    EXPECT_EQ(coordinator_->playbackForTesting().recognizedLegacySessions.size(), c.sessions);
  }
}

TEST_F(CoordinatorPlaybackTest, AnAssetPlaysFromItsBeginningInRangesAndReportsCompletion) {
  // 130000 samples are 260000 bytes: one full range up to byte 240043 and 20000 bytes more, up to
  // 260043.
  playback_->setToneSamples(130000);
  loadAssets();
  const auto& assets = coordinator_->playbackForTesting().assets;
  ASSERT_EQ(assets.size(), 1u);
  const std::string asset = assets[0]["id"];
  // Reading the list publishes nothing, so the publication checked next comes from the command.
  EXPECT_EQ(published_.size(), 0u);
  command("PLAY", {{"assetId", asset}});
  EXPECT_EQ(published_.back()["playingAssetId"], asset);
  EXPECT_EQ(slot()["mode"], "ASSET");
  // An asset has no target to resolve, so it is PLAYING at once and only the message tells loading
  // from sound.
  EXPECT_EQ(slot()["phase"], "PLAYING");
  EXPECT_EQ(slot()["message"], "音声を読み込んでいます。");
  ASSERT_TRUE(waitFor([&] { return queue_->chunks.size() == 2; }));
  // Once the sound started the line no longer says it loads.
  EXPECT_EQ(slot()["phase"], "PLAYING");
  EXPECT_EQ(slot()["message"], "音声を再生しています。");
  // Both chunks were handed over before the queue ran empty, so this is a completion and not a
  // stall.
  queue_->pending = 0;
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(slot()["phase"], "IDLE");
  EXPECT_EQ(coordinator_->status(), "音声の再生が完了しました。");
  EXPECT_EQ(published_.back()["playingAssetId"], nullptr);
  EXPECT_EQ(rangesRead(),
            (std::vector<std::string>{"bytes=0-43", "bytes=44-240043", "bytes=240044-260043"}));
  for (const auto& read : requests("/v1/audio/")) {
    // The target header belongs to transcript playback; an asset is read without one.
    EXPECT_FALSE(read.header("X-Transcript-Playback-Target").has_value());
    EXPECT_EQ(read.header("Accept-Encoding"), "identity");
  }
  // The second range starts at sample 120000 and holds the last 10000 samples.
  EXPECT_EQ(queue_->chunks[1], tonePCM(130000, 120000, 10000));
  EXPECT_TRUE(queue_->stopped);
}

TEST_F(CoordinatorPlaybackTest, AQueueThatRanDryShowsTheStallInsteadOfTheCompletion) {
  playback_->setToneSamples(130000);
  // The first chunk is heard before the second range has been read, so the queue is empty with
  // sound still to come, and that counts as a stall.
  queue_->playsAtOnce = true;
  loadAssets();
  command("PLAY", {{"assetId", coordinator_->playbackForTesting().assets.at(0)["id"]}});
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(slot()["phase"], "IDLE");
  EXPECT_EQ(coordinator_->status(), "通信待ちで音声再生が一時的に途切れました。");
}

TEST_F(CoordinatorPlaybackTest, AssetCommandsAndFailuresKeepToTheirAsset) {
  const std::string kMissing = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string kBroken = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string kSession = "7c9e6679-7425-40de-944b-e07fc1f90ae8";
  // Listed as playable but given no bytes, so the read of its header comes back as not found.
  PlaybackStore::Asset missing{kMissing, kSession};
  PlaybackStore::Asset broken{kBroken, kSession, "SYSTEM"};
  PlaybackStore::Asset expired{"9b2d5c1e-1111-4222-8333-444455556666", kSession, "MIC", "EXPIRED"};
  playback_->setAssets(meeting_, {missing, broken, expired});
  binaries_->putAudio(kBroken, PlaybackStore::toneWAV(100));
  loadAssets();

  // Refused commands change only the status line.
  for (const json& payload : {json{{"assetId", expired.id}}, json{{"assetId", 7}},
                              json{{"assetId", "9b2d5c1e-0000-4222-8333-444455556666"}}}) {
    command("PLAY", payload);
    EXPECT_EQ(coordinator_->status(),
              "選択した音声を再生できません。状態を更新して音声を選び直してください。（確認コード: "
              "PLAYBACK_ASSET_UNAVAILABLE）");
    EXPECT_EQ(slot()["phase"], "IDLE");
  }

  // The service no longer has the asset: it is marked unplayable.
  command("PLAY", {{"assetId", kMissing}});
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  json state = slot();
  EXPECT_EQ(state["phase"], "FAILED");
  EXPECT_EQ(state["mode"], "ASSET");
  // NOT_FOUND is one of the known playback codes, so the service's code is passed on unchanged.
  EXPECT_EQ(state["errorCode"], "NOT_FOUND");
  const std::string line = state["message"];
  EXPECT_TRUE(line.starts_with("この音声を再生する権限または保存期間を確認できませんでした。"))
      << line;
  EXPECT_NE(line.find("、段階: 形式の取得）"), std::string::npos) << line;
  EXPECT_EQ(coordinator_->status(), line);
  // Row 0 is the missing asset, as the rows keep the order of the list.
  EXPECT_EQ(coordinator_->playbackForTesting().assets[0]["canPlay"], false);

  // A server error leaves the asset playable.
  double_.service().script("GET", "/v1/audio/" + kBroken,
                           ScriptedReply::respond(Reply::error(500, "INTERNAL")));
  command("PLAY", {{"assetId", kBroken}});
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(slot()["errorCode"], "PLAYBACK_FAILED");
  EXPECT_TRUE(
      std::string(slot()["message"]).starts_with("音声の読み込みまたは再生に失敗しました。"));
  EXPECT_EQ(coordinator_->playbackForTesting().assets[1]["canPlay"], true);

  // A list that no longer offers the playing asset stops it.
  playback_->setToneSamples(600000);
  PlaybackStore::Asset tone{playback_->toneAsset(meeting_), kSession};
  playback_->setAssets(meeting_, {tone});
  loadAssets();
  command("PLAY", {{"assetId", tone.id}});
  ASSERT_TRUE(waitFor([&] { return queue_->chunks.size() == 2; }));
  tone.status = "INVALIDATED";
  // Only the list changes here, so it is the reload that has to stop the playback.
  playback_->setAssets(meeting_, {tone});
  loadAssets();
  EXPECT_EQ(slot()["phase"], "IDLE");
  EXPECT_TRUE(queue_->stopped);
  EXPECT_EQ(published_.back()["playingAssetId"], nullptr);
}

TEST_F(CoordinatorPlaybackTest, AnAssetReplyForOtherBytesIsNeverPlayed) {
  // 130000 samples: a file of 260044 bytes.
  constexpr std::int64_t kSamples = 130000;
  // 44 header bytes and two bytes for each of the 130000 samples give 260044, the length an honest
  // Content-Range must name.
  const std::string wav = PlaybackStore::toneWAV(kSamples);
  const std::string total = "/" + std::to_string(wav.size());
  // A 206 reply with these bytes and this Content-Range (none: no header).
  auto reply = [](std::string body, std::optional<std::string> range) {
    servicedouble::Reply r = servicedouble::Reply::bytes(206, std::move(body), "audio/wav");
    if (range) r.headers.emplace_back("Content-Range", *range);
    return ScriptedReply::respond(std::move(r));
  };
  const std::string header = wav.substr(0, 44);
  // The full first range, bytes 44 to 240043, so a case can pair the right bytes with a wrong
  // header.
  const std::string first = wav.substr(44, 240000);
  struct Case {
    const char* name;
    // The replies in place of the header's and then the first range's; an
    // absent one is the double's own.
    std::optional<ScriptedReply> headerReply;
    std::optional<ScriptedReply> rangeReply;
    const char* stage;
  };
  // A reply must name its range, begin where the request did, carry as many bytes as it says and
  // give the file's length. Each case breaks one or more of these, and the stage shows whether the
  // header's read or the sound's was refused.
  const Case cases[] = {
      {"a header of another file", reply(header, "bytes 0-43/1044"), std::nullopt, "形式の取得"},
      {"a header without its range", reply(header, std::nullopt), std::nullopt, "形式の取得"},
      {"a range of no known length", std::nullopt, reply(first, "bytes 44-240043/*"), "音声の取得"},
      {"bytes further on", std::nullopt, reply(first, "bytes 240044-480043" + total), "音声の取得"},
      {"a range of another file", std::nullopt, reply(first, "bytes 44-240043/999999"),
       "音声の取得"},
      {"fewer bytes than the range says", std::nullopt,
       reply(first.substr(0, 1000), "bytes 44-240043" + total), "音声の取得"},
      {"a range without its header", std::nullopt, reply(first, std::nullopt), "音声の取得"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queue_ = std::make_shared<QueueLog>();
    playback_->setToneSamples(kSamples);
    make();
    loadAssets();
    const std::string asset = coordinator_->playbackForTesting().assets.at(0)["id"];
    // Scripted replies are used up in order, so this one answers the header's read. A delay of 0
    // ms passes it on to the double's own route and leaves the second script for the first range.
    double_.service().script("GET", "/v1/audio/{id}",
                             c.headerReply.value_or(ScriptedReply::delayHandler(0ms)));
    if (c.rangeReply) double_.service().script("GET", "/v1/audio/{id}", *c.rangeReply);
    command("PLAY", {{"assetId", asset}});
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    const json state = slot();
    EXPECT_EQ(state["phase"], "FAILED");
    EXPECT_EQ(state["errorCode"], "PLAYBACK_RESPONSE_INVALID");
    EXPECT_NE(std::string(state["message"]).find(std::string("段階: ") + c.stage),
              std::string::npos)
        << state["message"];
    EXPECT_TRUE(queue_->chunks.empty()) << "nothing of the reply reached the output";
    // A bad reply is not a denial, so the asset can still be chosen again.
    EXPECT_EQ(coordinator_->playbackForTesting().assets[0]["canPlay"], true);
    coordinator_->invalidate();
    loop_.drain(20);
  }
}

TEST_F(CoordinatorPlaybackTest, AShorterRangeThatSaysSoIsPlayedAndTheNextStartsAfterIt) {
  constexpr std::int64_t kSamples = 130000;
  const std::string wav = PlaybackStore::toneWAV(kSamples);
  playback_->setToneSamples(kSamples);
  queue_->playsAtOnce = true;
  loadAssets();
  // Asked for 240000 bytes, the service gives 1000 and says so with 44-1043 and the full length,
  // which is a valid answer.
  servicedouble::Reply shortRange =
      servicedouble::Reply::bytes(206, wav.substr(44, 1000), "audio/wav");
  shortRange.headers.emplace_back("Content-Range", "bytes 44-1043/" + std::to_string(wav.size()));
  // Takes the header's turn, so that the short reply meets the first range of sound.
  double_.service().script("GET", "/v1/audio/{id}", ScriptedReply::delayHandler(0ms));
  double_.service().script("GET", "/v1/audio/{id}", ScriptedReply::respond(shortRange));
  command("PLAY", {{"assetId", coordinator_->playbackForTesting().assets.at(0)["id"]}});
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  EXPECT_EQ(slot()["phase"], "IDLE");
  // The next read starts at 1044, after the bytes received and not after those asked for, and is
  // again a full range: 1044 + 240000 - 1 = 241043. The last one takes what remains.
  EXPECT_EQ(rangesRead(), (std::vector<std::string>{"bytes=0-43", "bytes=44-240043",
                                                    "bytes=1044-241043", "bytes=241044-260043"}));
  std::string heard;
  for (const std::string& chunk : queue_->chunks) heard += chunk;
  // Joined together the chunks give the whole sound, so no byte was skipped or played twice.
  EXPECT_EQ(heard, wav.substr(44));
}

TEST_F(CoordinatorPlaybackTest, WithdrawnTranscriptOrPlaybackRightsEndPlaybackAndItsRevision) {
  struct Case {
    const char* name;
    nlohmann::json rights;
    // Whether the playback ends and the transcript's playback revision drops to 0.
    bool ends;
  };
  const nlohmann::json all = {
      {"transcript_read", true}, {"audio_play", true}, {"edit_transcript", true}};
  auto without = [&](const char* key) {
    nlohmann::json rights = all;
    rights[key] = false;
    return rights;
  };
  // Playback needs both the transcript and the audio right, so losing either one ends it; the
  // right to edit plays no part.
  const Case cases[] = {
      {"playback withdrawn", without("audio_play"), true},
      {"transcript withdrawn", without("transcript_read"), true},
      {"only corrections withdrawn", without("edit_transcript"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives back the rights an earlier case took away, as the page and the assets could not be
    // loaded without them.
    meetings_->setAccess(meeting_, account_.user, all, false);
    queue_ = std::make_shared<QueueLog>();
    // Long enough that ranges are still unread, so the playback does not finish by itself during
    // the check.
    playback_->setToneSamples(600000);
    make();
    present();
    loadAssets();
    const std::int64_t revision = coordinator_->transcriptPlaybackRevision();
    ASSERT_GT(revision, 0);
    // An asset plays: nothing but the rights can end it here.
    command("PLAY", {{"assetId", coordinator_->playbackForTesting().assets.at(0)["id"]}});
    ASSERT_TRUE(waitFor([&] { return queue_->chunks.size() == 2; }));
    meetings_->setAccess(meeting_, account_.user, c.rights, false);
    bool done = false;
    scope_.spawn([](NativeAudioFlowCoordinator& coordinator, bool& done) -> Task<void> {
      co_await coordinator.refreshTranscriptAuthority();
      done = true;
    }(*coordinator_, done));
    ASSERT_TRUE(waitFor([&] { return done; }));
    // Losing a right must not invalidate the coordinator, which would also end the playback but
    // for another reason.
    ASSERT_TRUE(coordinator_->valid());
    // A revision of 0 also turns canSeek off in the projection.
    EXPECT_EQ(coordinator_->transcriptPlaybackRevision(), c.ends ? 0 : revision);
    EXPECT_EQ(slot()["phase"], c.ends ? "IDLE" : "PLAYING");
    EXPECT_EQ(queue_->stopped, c.ends);
    // The recorded audio is listed only while it may be played.
    const bool playable = c.rights["audio_play"] == true;
    // Follows the audio right alone: with only the transcript withdrawn the playback ends, yet the
    // assets are still listed.
    EXPECT_EQ(coordinator_->snapshot()["assets"].empty(), !playable);
    coordinator_->invalidate();
    loop_.drain(20);
  }
}

}  // namespace coordinatorplaybacktest
}  // namespace norvale
