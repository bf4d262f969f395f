/*
 * Runs the re-admission on a manual executor against a scripted double of its host. The test sets
 * up the double, begin() runs until nothing more can run, and the double has by then recorded
 * calls, keys, waits and outcomes to compare. Answers come from queues that fall back to a good
 * reply when empty, so a case scripts only what goes wrong. A wait between tries is a held
 * completion, and wakeUp() lets it go and runs the next try. Clocks move only when a test sets
 * them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/Cancellation.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/CaptureSessionReadmission.h"
#include "features/recording/coordinator/CaptureSessionReadmissionHost.h"
#include "features/recording/rules/RecordingReservation.h"
#include "features/recording/stream/AudioReconnectNeeded.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;
using Answer = std::variant<json, std::exception_ptr>;

// The one epoch the double's current() accepts; a call made for another epoch counts as overtaken.
constexpr std::int64_t kLapsedEpoch = 3;
// The lease clock's reading when a trial begins. It is also the send time expected in the adopted
// draft and the point from which the ten minutes are counted.
constexpr std::uint64_t kStartNS = 1'000'000;
constexpr std::uint64_t kTenMinutesNS = 600'000'000'000;

// Drawn once per process and shared by all cases, so answers and expected paths agree. They are
// real UUIDs because a start is refused when the session or device id is not one.
const std::string kMeeting = crypto::UUID::random().lowercaseString();
const std::string kPrevious = crypto::UUID::random().lowercaseString();
const std::string kDevice = crypto::UUID::random().lowercaseString();
const std::string kOpened = crypto::UUID::random().lowercaseString();

// Failures travel as exception pointers so that they can wait in a script or a field and be thrown
// again inside the double's call.
std::exception_ptr refusal(Kind kind) {
  return std::make_exception_ptr(AudioCaptureFailure(kind));
}

// The code is needed only where the status alone does not decide: the 409 cases carry one, while
// 503 and 404 stand without.
std::exception_ptr serviceRefusal(std::int64_t status, std::optional<std::string> code = {}) {
  return std::make_exception_ptr(HTTPFailure(status, std::move(code)));
}

std::exception_ptr connectionLost() {
  return std::make_exception_ptr(TransportError(TransportErrorKind::networkConnectionLost));
}

// The good answer to the read of the lapsed session: it has ended, so a new session may be asked
// for at once.
json expiredPrevious() {
  return {{"id", kPrevious},
          {"meeting_id", kMeeting},
          {"device_id", kDevice},
          {"state", "ENDED_ABNORMAL"},
          {"lease_expires_at", "2026-12-30T10:00:30Z"},
          {"ended_at", "2026-12-30T10:00:30Z"}};
}

// The good answer to the open request. Its id differs from the lapsed session's, which a usable
// reply needs, and another `state` yields a session that ended before its reply was read.
json openedSession(std::string state = "ACTIVE") {
  return {{"id", kOpened},        {"meeting_id", kMeeting},
          {"device_id", kDevice}, {"state", std::move(state)},
          {"version", 2},         {"capture_state", "RECORDING"}};
}

// A discarding recording whose capture lease ran out: the service answers
// from scripts (the good answer when a script is empty), every wait between
// tries holds until the test lets it go, and the double keeps what the
// re-admission asked of it.
class LapsedRecording final : public CaptureSessionReadmissionHost {
 public:
  // Clearing this or `acting` makes current() false, but only `acting` also makes stoppedActing()
  // true. That difference separates an attempt that falls silent from one that invalidates the
  // recording.
  bool epochCurrent = true;
  bool acting = true;
  std::optional<crypto::UUID> run = crypto::UUID::random();
  // Read twice: as the argument of Readmitting::begin() and as the answer of captureEpoch().
  // Changing it after the start therefore looks like a local capture that was restarted.
  std::optional<crypto::UUID> localEpoch;
  bool discardingAudio = true;
  std::optional<json> session = json{{"id", kPrevious}, {"device_id", kDevice}};
  bool grantsKept = true;
  std::exception_ptr meetingRefusal;
  std::uint64_t leaseClockNS = kStartNS;
  // Unlike the lease clock's value, so a mix-up of the clocks shows: the open body must carry
  // 77000, the adopted draft 1000000.
  std::uint64_t mediaClockNS = 77'000;
  // One script per kind of call, taken from the front. With one entry the first call gets it and
  // the second gets the good answer.
  std::deque<Answer> meetingAnswers;
  std::deque<Answer> previousAnswers;
  std::deque<Answer> openAnswers;
  std::exception_ptr adoptFailure;
  // Runs once, while the open request is in flight. The acquisition hook below stays set and runs
  // at each acquisition.
  std::function<void()> duringOpen;
  std::function<void()> duringAcquisition;

  int suspensions = 0;
  std::optional<bool> suspendedLocalOnly;
  std::vector<std::string> calls;
  std::vector<json> openBodies;
  std::vector<std::string> openKeys;
  // The guard of the latest open request, kept so that a test can call it after overtaking the
  // attempt.
  std::function<void()> lastGuard;
  std::vector<std::uint64_t> adoptedSentNS;
  std::vector<std::string> endedSessions;
  int acquisitions = 0;
  std::vector<std::string> outcomes;
  std::vector<std::exception_ptr> failures;
  std::vector<std::uint64_t> sleeps;
  // The wait under way, if any. Empty means that the re-admission has finished, was refused, or
  // has not come to a wait.
  std::optional<Completion<void>> sleeping;

  bool current(std::int64_t e) const override {
    return epochCurrent && acting && e == kLapsedEpoch;
  }
  bool stoppedActing() const override { return !acting; }
  void invalidate() override { outcomes.push_back("invalidated"); }
  std::optional<crypto::UUID> captureRun() const override { return run; }
  std::optional<crypto::UUID> captureEpoch() const override { return localEpoch; }
  bool discarding() const override { return discardingAudio; }
  // Points into `session`, which adopt() assigns anew, so the record read after an adoption is the
  // new session's.
  const json* sessionRecord() const override { return session ? &*session : nullptr; }
  const std::string& meetingID() const override { return kMeeting; }
  void suspendStream(bool localOnly) override {
    ++suspensions;
    suspendedLocalOnly = localOnly;
  }
  void checkMeeting(const json&) const override {
    if (meetingRefusal) std::rethrow_exception(meetingRefusal);
  }
  bool keepsCaptureGrants(const json&) const override { return grantsKept; }
  // Not in alphabetical order, while the open body is expected to name MICROPHONE first. A body
  // that merely copied this list would fail the comparison.
  std::vector<std::string> sources() const override { return {"SYSTEM", "MICROPHONE"}; }
  std::uint64_t nowNS() const override { return mediaClockNS; }
  std::uint64_t leaseNowNS() const override { return leaseClockNS; }
  Task<json> request(std::string path, std::string method, std::optional<json>,
                     std::optional<std::string>, std::int64_t) override {
    // Method and path form one string, so count() can pick calls by prefix and a test can compare
    // their order.
    calls.push_back(method + " " + path);
    // A POST here is taken as the end of an unused session. Opening one goes through openSession()
    // and is logged as OPEN, so the two are not confused.
    if (method == "POST") {
      endedSessions.push_back(path);
      co_return json::object();
    }
    // The meeting's path lacks this part and falls through to the meeting answer, whose version 41
    // must come back in the open body.
    if (path.find("/capture-sessions/") != std::string::npos) {
      co_return answer(previousAnswers, expiredPrevious());
    }
    co_return answer(meetingAnswers, json{{"version", 41}});
  }
  Task<json> openSession(std::string path, json body, std::string key,
                         std::function<void()> guard) override {
    calls.push_back("OPEN " + path);
    openBodies.push_back(std::move(body));
    openKeys.push_back(std::move(key));
    lastGuard = guard;
    // The hook is taken out before it runs, so a second open does not repeat it. It runs before
    // the answer is given, so the attempt is overtaken first and its reply arrives afterwards.
    if (duringOpen) std::exchange(duringOpen, nullptr)();
    co_return answer(openAnswers, openedSession());
  }
  void adopt(const json& reply, const RecordingReservation& draft,
             std::optional<crypto::UUID>) override {
    // Refuses once: the next reply is taken.
    if (adoptFailure) std::rethrow_exception(std::exchange(adoptFailure, nullptr));
    adoptedSentNS.push_back(draft.requestSentNS);
    session = reply;
  }
  Task<void> acquire(std::int64_t) override {
    ++acquisitions;
    if (duringAcquisition) duringAcquisition();
    co_return;
  }
  void resume(std::int64_t) override { outcomes.push_back("resumed"); }
  void fail(std::exception_ptr failure, std::int64_t, std::optional<crypto::UUID>) override {
    failures.push_back(std::move(failure));
    outcomes.push_back("failed");
  }
  // Hands the completion to `sleeping` and stays suspended until the test resolves it. The length
  // is only recorded: no time passes, and a test that needs a later clock sets it before waking.
  Task<void> sleepNS(std::uint64_t ns) override {
    sleeps.push_back(ns);
    co_await CompletionAwaiter<void>([this](Completion<void> done, const TaskContext&) {
      sleeping.emplace(std::move(done));
      return std::function<void()>();
    });
  }

  int count(const std::string& prefix) const {
    // Searching backwards from position 0 can match only at the start, so this counts calls that
    // begin with the prefix.
    int n = 0;
    for (const std::string& call : calls) n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  // Takes the entry off the script before throwing it, so a scripted refusal hits one call and the
  // next call moves on.
  static json answer(std::deque<Answer>& script, json fallback) {
    if (script.empty()) return fallback;
    Answer next = std::move(script.front());
    script.pop_front();
    if (auto* failure = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*failure);
    return std::get<json>(std::move(next));
  }
};

// One recording and its re-admission, for a case of a table.
struct Readmitting {
  // The re-admission keeps references to the recovery record, the double and the scope. It is
  // declared last and built in the body, when all three exist.
  explicit Readmitting(ManualExecutor& executor) : executor(executor), scope(executor) {
    readmission.emplace(inputRecovery, recording, scope);
  }
  // Tasks may still hang in a wait when a case ends. They are cancelled while the re-admission
  // they belong to still exists, and only then is it destroyed; this also keeps one case's work
  // out of the next on the shared executor.
  ~Readmitting() {
    scope.cancelAll();
    readmission.reset();
  }

  void begin() {
    readmission->begin(kLapsedEpoch, recording.localEpoch);
    executor.runUntilIdle();
  }
  // Lets the wait between tries end and the next try run.
  void wakeUp() {
    // A fatal assertion leaves only this helper, not the calling test, so the caller's later
    // checks still run and may fail as well.
    ASSERT_TRUE(recording.sleeping) << "the re-admission waits before trying again";
    // Emptied before it is resolved, because the next try may fail and store its own wait here
    // while the executor runs.
    std::optional<Completion<void>> done = std::exchange(recording.sleeping, std::nullopt);
    done->resolve();
    executor.runUntilIdle();
  }

  ManualExecutor& executor;
  LapsedRecording recording;
  std::optional<InputRecovery> inputRecovery;
  TaskScope scope;
  std::optional<CaptureSessionReadmission> readmission;
};

class CaptureSessionReadmissionTest : public ::testing::Test {
 protected:
  ManualExecutor executor_;
};

// Each refusing case spoils one condition of an otherwise usable recording, so a start there
// points at the very condition that went unchecked.
TEST_F(CaptureSessionReadmissionTest, StartsOnlyForACurrentDiscardingRecordingWithItsSession) {
  struct Case {
    const char* name;
    std::function<void(LapsedRecording&)> arrange;
    bool starts;
  };
  const std::vector<Case> cases = {
      {"usable", [](LapsedRecording&) {}, true},
      {"stale epoch", [](LapsedRecording& r) { r.epochCurrent = false; }, false},
      {"may no longer act", [](LapsedRecording& r) { r.acting = false; }, false},
      {"retaining audio", [](LapsedRecording& r) { r.discardingAudio = false; }, false},
      {"no session record", [](LapsedRecording& r) { r.session.reset(); }, false},
      {"record not an object", [](LapsedRecording& r) { r.session = json::array({kPrevious}); },
       false},
      {"empty record", [](LapsedRecording& r) { r.session = json::object(); }, false},
      {"session id not a UUID", [](LapsedRecording& r) { (*r.session)["id"] = "session-1"; },
       false},
      {"no device", [](LapsedRecording& r) { r.session->erase("device_id"); }, false},
      {"device not a UUID", [](LapsedRecording& r) { (*r.session)["device_id"] = 7; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Readmitting trial(executor_);
    c.arrange(trial.recording);
    // Leaves a started re-admission in its wait. With the good answer it would finish within the
    // run, and pending() would be false for the usable case too.
    trial.recording.openAnswers.push_back(connectionLost());
    // Both calls come before the executor runs, so the second meets a re-admission that is pending
    // but has not sent anything yet.
    trial.readmission->begin(kLapsedEpoch, std::nullopt);
    // A second start while one is under way changes nothing.
    trial.readmission->begin(kLapsedEpoch, std::nullopt);
    executor_.runUntilIdle();
    EXPECT_EQ(trial.readmission->pending(), c.starts);
    EXPECT_EQ(trial.recording.suspensions, c.starts ? 1 : 0);
    EXPECT_EQ(trial.recording.count("OPEN "), c.starts ? 1 : 0);
  }
}

// Follows the path without failures, once with the local capture running on and once without. The
// requests are the same in both; only the acquisition and its recovery record differ.
TEST_F(CaptureSessionReadmissionTest, ReadsMeetingAndLapsedSessionThenOpensAndResumes) {
  struct Case {
    const char* name;
    bool localCapture;
  };
  for (const Case& c :
       {Case{"local capture runs on", true}, Case{"sources acquired again", false}}) {
    SCOPED_TRACE(c.name);
    Readmitting trial(executor_);
    LapsedRecording& recording = trial.recording;
    if (c.localCapture) recording.localEpoch = crypto::UUID::random();
    std::optional<InputRecovery> recoveryDuringAcquisition;
    // Copied while the acquisition runs, since the record is gone again by the time begin()
    // returns.
    recording.duringAcquisition = [&] { recoveryDuringAcquisition = trial.inputRecovery; };
    trial.begin();

    // The recorded value is optional, so this also fails when the stream was never suspended.
    EXPECT_EQ(recording.suspendedLocalOnly, c.localCapture);
    // Exactly three calls: nothing is read twice and no session is ended. The order matters
    // because the open body needs the version from the meeting read.
    ASSERT_EQ(recording.calls.size(), 3u);
    EXPECT_EQ(recording.calls[0], "GET /v1/meetings/" + kMeeting);
    EXPECT_EQ(recording.calls[1], "GET /v1/capture-sessions/" + kPrevious);
    EXPECT_EQ(recording.calls[2], "OPEN /v1/meetings/" + kMeeting + "/capture-sessions");
    // The clock value is sent as a decimal string, here "77000", not as a number. The sources are
    // compared as an ordered array, so they must arrive sorted.
    EXPECT_EQ(recording.openBodies.at(0),
              (json{{"expected_meeting_version", 41},
                    {"device_id", kDevice},
                    {"client_mono_origin_ns", std::to_string(recording.mediaClockNS)},
                    {"sources", {"MICROPHONE", "SYSTEM"}}}));
    // The new lease dates from the request's first send.
    EXPECT_EQ(recording.adoptedSentNS, std::vector<std::uint64_t>{kStartNS});
    EXPECT_EQ(recording.acquisitions, c.localCapture ? 0 : 1);
    // The sources are acquired under a recovery record of the re-admission,
    // which goes once it is done.
    EXPECT_EQ(recoveryDuringAcquisition.has_value(), !c.localCapture);
    EXPECT_FALSE(trial.inputRecovery.has_value());
    EXPECT_EQ(recording.outcomes, std::vector<std::string>{"resumed"});
    EXPECT_TRUE(recording.endedSessions.empty());
    EXPECT_FALSE(trial.readmission->pending());
  }
}

// Each case puts one fault into an otherwise good run and states where the re-admission goes on.
// After the fault the scripts are empty, so the next try succeeds and ends in "resumed".
TEST_F(CaptureSessionReadmissionTest, RetriesPassingFailuresAndEndsOnLastingOnes) {
  // Told apart by counts: the same request means one meeting read and two opens with one key;
  // reading the meeting again means two reads and two opens with different keys; reading before
  // opening means two reads but a single open.
  enum class Then { retrySameRequest, readMeetingAgain, readBeforeOpening, fail };
  struct Case {
    const char* name;
    std::function<void(LapsedRecording&)> arrange;
    Then then;
    bool waits;
    // Sessions the service opened but the recording did not take over. They must be ended, which
    // is why both refused adoptions name the control path, while failures before a usable reply
    // name none.
    std::vector<std::string> endsSessions;
    // Left empty where the kind is not checked, as for the plain 404.
    std::optional<Kind> failureKind;
  };
  const std::string control = "/v1/capture-sessions/" + kOpened + "/control";
  const std::vector<Case> cases = {
      {"open: service unavailable",
       [](LapsedRecording& r) { r.openAnswers.push_back(serviceRefusal(503)); },
       Then::retrySameRequest,
       true,
       {},
       std::nullopt},
      {"open: network lost",
       [](LapsedRecording& r) { r.openAnswers.push_back(connectionLost()); },
       Then::retrySameRequest,
       true,
       {},
       std::nullopt},
      {"open: version conflict",
       [](LapsedRecording& r) { r.openAnswers.push_back(serviceRefusal(409, "VERSION_CONFLICT")); },
       Then::readMeetingAgain,
       true,
       {},
       std::nullopt},
      {"open: meeting version conflict",
       [](LapsedRecording& r) {
         // Treated like the shorter conflict code above: the version in the prepared request is
         // out of date, so repeating it could not succeed.
         r.openAnswers.push_back(serviceRefusal(409, "MEETING_VERSION_CONFLICT"));
       },
       Then::readMeetingAgain,
       true,
       {},
       std::nullopt},
      {"open: session already ended",
       [](LapsedRecording& r) { r.openAnswers.push_back(openedSession("ENDED")); },
       Then::readMeetingAgain,
       false,
       {},
       std::nullopt},
      {"open: session ended abnormally",
       [](LapsedRecording& r) { r.openAnswers.push_back(openedSession("ENDED_ABNORMAL")); },
       Then::readMeetingAgain,
       false,
       {},
       std::nullopt},
      {"adopt: lease ran out meanwhile",
       [](LapsedRecording& r) { r.adoptFailure = refusal(Kind::leaseExpired); },
       Then::readMeetingAgain,
       true,
       {control},
       std::nullopt},
      {"lapsed session still leased",
       [](LapsedRecording& r) {
         // By the service's own clock 20 seconds of lease are left (10:00:10 to 10:00:30), so no
         // new session is asked for yet. After the wait the script is empty, the session reads as
         // ended, and the first open follows.
         r.previousAnswers.push_back(json{{"id", kPrevious},
                                          {"meeting_id", kMeeting},
                                          {"device_id", kDevice},
                                          {"state", "ACTIVE"},
                                          {"capture_state", "RECORDING"},
                                          {"lease_expires_at", "2026-12-30T10:00:30Z"},
                                          {"server_now", "2026-12-30T10:00:10Z"}});
       },
       Then::readBeforeOpening,
       true,
       {},
       std::nullopt},
      {"meeting read: network lost",
       [](LapsedRecording& r) { r.meetingAnswers.push_back(connectionLost()); },
       Then::readBeforeOpening,
       true,
       {},
       std::nullopt},
      {"open: session not found",
       [](LapsedRecording& r) { r.openAnswers.push_back(serviceRefusal(404)); },
       Then::fail,
       false,
       {},
       std::nullopt},
      {"adopt: unusable reply",
       [](LapsedRecording& r) { r.adoptFailure = refusal(Kind::invalidReceipt); },
       Then::fail,
       false,
       {control},
       Kind::invalidReceipt},
      {"reply names the lapsed session",
       [](LapsedRecording& r) {
         // A good reply in all but its id. It names the session that lapsed, so it is refused as
         // an invalid receipt, and no end request is sent for it.
         json reply = openedSession();
         reply["id"] = kPrevious;
         r.openAnswers.push_back(reply);
       },
       Then::fail,
       false,
       {},
       Kind::invalidReceipt},
      {"meeting lost its capture grants",
       [](LapsedRecording& r) { r.grantsKept = false; },
       Then::fail,
       false,
       {},
       Kind::interrupted},
      {"meeting no longer the recording's",
       [](LapsedRecording& r) { r.meetingRefusal = refusal(Kind::interrupted); },
       Then::fail,
       false,
       {},
       Kind::interrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Readmitting trial(executor_);
    LapsedRecording& recording = trial.recording;
    // With a local capture running, no sources are acquired and the ten-minute limit does not
    // apply, so only the scripted fault shapes the outcome.
    recording.localEpoch = crypto::UUID::random();
    c.arrange(recording);
    trial.begin();
    EXPECT_EQ(recording.endedSessions, c.endsSessions);
    if (c.then == Then::fail) {
      EXPECT_EQ(recording.outcomes, std::vector<std::string>{"failed"});
      if (c.failureKind) {
        EXPECT_EQ(AudioCaptureFailure::kindOf(recording.failures.at(0)), c.failureKind);
      }
      // A lasting failure ends the recording on the first try, without a wait.
      EXPECT_TRUE(recording.sleeps.empty());
      continue;
    }
    if (c.waits) {
      // Two seconds, and exactly one wait. The cases that do not wait have already gone on within
      // begin().
      EXPECT_EQ(recording.sleeps, std::vector<std::uint64_t>{2'000'000'000});
      trial.wakeUp();
    }
    EXPECT_EQ(recording.outcomes, std::vector<std::string>{"resumed"});
    const bool again = c.then != Then::retrySameRequest;
    EXPECT_EQ(recording.count("GET /v1/meetings/"), again ? 2 : 1);
    // The first try stopped before it sent an open request, so there is only one key and nothing
    // to compare.
    if (c.then == Then::readBeforeOpening) {
      EXPECT_EQ(recording.openKeys.size(), 1u);
      continue;
    }
    ASSERT_EQ(recording.openKeys.size(), 2u);
    // A passing failure repeats exactly the same request; one read again
    // from the meeting is a new request.
    EXPECT_EQ(recording.openKeys[0] == recording.openKeys[1], !again);
  }
}

// The service refuses three tries: at the start, one nanosecond short of the limit, and at the
// limit itself. Only the run without a local capture ends there; the other goes into a third wait.
TEST_F(CaptureSessionReadmissionTest, GivesUpAfterTenMinutesOnlyWithoutLocalCapture) {
  for (const bool localCapture : {false, true}) {
    SCOPED_TRACE(localCapture ? "local capture runs on" : "sources acquired again");
    Readmitting trial(executor_);
    LapsedRecording& recording = trial.recording;
    if (localCapture) recording.localEpoch = crypto::UUID::random();
    for (int i = 0; i < 3; ++i) recording.openAnswers.push_back(serviceRefusal(503));
    trial.begin();
    // 600000999999 on the lease clock, so 599999999999 ns have passed since the start and the
    // re-admission waits again.
    recording.leaseClockNS = kStartNS + kTenMinutesNS - 1;
    trial.wakeUp();
    EXPECT_EQ(recording.sleeps.size(), 2u) << "still short of ten minutes";
    // Exactly ten minutes after the start: the limit itself already counts as reached.
    recording.leaseClockNS = kStartNS + kTenMinutesNS;
    trial.wakeUp();
    if (localCapture) {
      EXPECT_EQ(recording.sleeps.size(), 3u);
      EXPECT_TRUE(recording.outcomes.empty());
      EXPECT_TRUE(trial.readmission->pending());
    } else {
      EXPECT_EQ(recording.sleeps.size(), 2u);
      EXPECT_EQ(recording.outcomes, std::vector<std::string>{"failed"});
      EXPECT_EQ(AudioCaptureFailure::kindOf(recording.failures.at(0)), Kind::interrupted);
    }
  }
}

// The attempt is overtaken while its open request is in flight, each time in another way. The
// reply still arrives and must neither be adopted nor resume or fail the recording.
TEST_F(CaptureSessionReadmissionTest, AnOvertakenAttemptEndsWhatItOpenedAndFallsSilent) {
  struct Case {
    const char* name;
    std::function<void(Readmitting&)> overtake;
    // What the recording is told. Only the loss of the right to act is reported, as "invalidated";
    // the other cases stay silent.
    std::vector<std::string> outcomes;
  };
  const std::vector<Case> cases = {
      {"cancelled", [](Readmitting& t) { t.readmission->cancel(); }, {}},
      {"epoch moved on", [](Readmitting& t) { t.recording.epochCurrent = false; }, {}},
      {"capture run replaced",
       [](Readmitting& t) { t.recording.run = crypto::UUID::random(); },
       {}},
      {"local capture restarted",
       [](Readmitting& t) { t.recording.localEpoch = crypto::UUID::random(); },
       {}},
      {"may no longer act", [](Readmitting& t) { t.recording.acting = false; }, {"invalidated"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Readmitting trial(executor_);
    LapsedRecording& recording = trial.recording;
    recording.localEpoch = crypto::UUID::random();
    bool guardRefused = false;
    recording.duringOpen = [&] {
      c.overtake(trial);
      // The guard must refuse as soon as the attempt is overtaken, before the reply is in. Only a
      // stale epoch counts; another kind of capture failure leaves the flag false.
      try {
        recording.lastGuard();
      } catch (const AudioCaptureFailure& failure) {
        guardRefused = failure.kind() == Kind::staleEpoch;
      }
    };
    trial.begin();
    EXPECT_TRUE(guardRefused) << "the open request is told it was overtaken";
    EXPECT_EQ(recording.outcomes, c.outcomes);
    // The session opened meanwhile is ended unless the recording's epoch
    // is gone, which drops every request of it.
    const bool ended = recording.current(kLapsedEpoch);
    // Cancelling, a new run and a new local capture leave the epoch current, so one session is
    // ended. A moved epoch or a lost right to act makes current() false, and no end request is
    // sent.
    EXPECT_EQ(recording.endedSessions.size(), ended ? 1u : 0u);
    EXPECT_TRUE(recording.adoptedSentNS.empty());
  }
}

// No local capture is set, so the sources are acquired again and a recovery record is open when
// the re-admission is broken off.
TEST_F(CaptureSessionReadmissionTest, StopAndCancelTakeOnlyTheirOwnRecoveryRecord) {
  struct Case {
    const char* name;
    bool stop;
    bool recordReplaced;
  };
  for (const Case& c : {Case{"stop", true, false}, Case{"cancel", false, false},
                        Case{"cancel after the record was replaced", false, true}}) {
    SCOPED_TRACE(c.name);
    Readmitting trial(executor_);
    LapsedRecording& recording = trial.recording;
    const crypto::UUID other = crypto::UUID::random();
    // Runs inside the acquisition, after the new session was adopted and before resume() could be
    // called. This is the one stretch in which both the session and the recovery record are held.
    recording.duringAcquisition = [&] {
      ASSERT_TRUE(trial.inputRecovery.has_value());
      // Plays an input recovery that put its own record in place meanwhile. Its id differs from
      // the one the re-admission opened, so cancelling must leave it alone.
      if (c.recordReplaced) trial.inputRecovery = InputRecovery{other, std::nullopt};
      if (c.stop) {
        trial.readmission->stop(kLapsedEpoch);
      } else {
        trial.readmission->cancel();
      }
    };
    trial.begin();
    EXPECT_FALSE(trial.readmission->pending());
    // The acquisition still returns normally after the stop or cancel, yet neither "resumed" nor
    // "failed" may follow.
    EXPECT_TRUE(recording.outcomes.empty());
    if (c.recordReplaced) {
      ASSERT_TRUE(trial.inputRecovery.has_value());
      EXPECT_EQ(trial.inputRecovery->id, other);
    } else {
      EXPECT_FALSE(trial.inputRecovery.has_value());
    }
    // A stop ends the session taken over before the sources came back.
    EXPECT_EQ(recording.endedSessions,
              c.stop ? std::vector<std::string>{"/v1/capture-sessions/" + kOpened + "/control"}
                     : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace norvale
