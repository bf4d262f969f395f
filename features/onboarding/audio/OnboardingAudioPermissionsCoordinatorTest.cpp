/*
 * Drives the coordinator through a fake host whose answers the tests set by hand, and compares
 * what the page would see. `send` posts a command in the page's format and runs the manual
 * executor until idle, so a request it starts is waiting on its `Pending` when it returns. A test
 * then resolves or rejects that completion, runs the executor again and looks at the recorded
 * snapshots and call counts. The state helpers build on one another, from the microphone step up
 * to a check that awaits its test sound. Refusals are proved by counts that stay the same.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "features/onboarding/audio/OnboardingAudioPermissionsCoordinator.h"
#include "features/onboarding/audio/OnboardingAudioPermissionsHost.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Status = MicrophoneAuthorizationStatus;
using Result = OnboardingSystemAudioResult;
using Step = OnboardingAudioStep;

// One outside request the test answers by hand.
template <class T>
struct Pending {
  // Empty until a request has run as far as its await, so a test must let the executor run before
  // it answers.
  std::optional<Completion<T>> completion;
  int calls = 0;
  int cancelled = 0;
};

// The canceller only records: the test decides when (and whether) a
// cancelled request answers, to show that a late answer lands nowhere.
template <class T>
CompletionAwaiter<T> answerOf(Pending<T>& pending) {
  // Captures `pending` by reference, so the host that holds it has to outlive the requests; the
  // fixture's member order sees to that.
  return CompletionAwaiter<T>([&pending](Completion<T> completion, const TaskContext&) {
    // A second request replaces the completion of the first, so a test can answer the latest one
    // only.
    pending.completion.emplace(completion);
    // This is the canceller. It completes nothing, which leaves the request open for a late
    // answer.
    return std::function<void()>([&pending] { ++pending.cancelled; });
  });
}

Task<void> microphonePrompt(Pending<void>& pending) {
  // Counted before the await, so a request that is never answered still shows as made.
  ++pending.calls;
  co_await answerOf(pending);
}

Task<Result> systemCheck(Pending<Result>& pending) {
  ++pending.calls;
  co_return co_await answerOf(pending);
}

// The setup the coordinator serves: answers as the test sets them, and a
// record of every call.
class FakeOnboardingAudioHost final : public OnboardingAudioPermissionsHost {
 public:
  bool canAct() const override { return allowed; }
  MicrophoneAuthorizationStatus readMicrophone() override {
    ++reads;
    // Read afresh from the field at each call, so a test changes the permission behind the
    // coordinator's back just by setting `status`.
    return status;
  }
  Task<void> requestMicrophone() override { return microphonePrompt(microphone); }
  Task<Result> requestSystemAudio() override { return systemCheck(system); }
  bool openSettings(Step step) override {
    // Recorded before the answer, so an attempt that fails is visible as well.
    settingsOpened.push_back(step);
    return settingsOpen;
  }
  void playTestSound() override {
    // Counted before the throw: two failed attempts and one that works make three.
    ++plays;
    if (playFailure) std::rethrow_exception(playFailure);
  }
  bool savePreferences() override {
    ++saves;
    return saveSucceeds;
  }
  bool offersRecordingSettings() const override { return withRecordingSettings; }
  void openRecordingSettings() override { ++recordingSettingsOpened; }
  void finished() override { ++finishes; }
  // Taken inside the notification, so states that last only until the next change are kept too.
  // Needs `coordinator` to be set, which `make` does right after construction.
  void changed() override { snapshots.push_back(coordinator->snapshot()); }

  OnboardingAudioPermissionsCoordinator* coordinator = nullptr;
  bool allowed = true;
  // The coordinator sees this only when it reads; until then its own state is `unknown`.
  Status status = Status::notDetermined;
  int reads = 0;
  Pending<void> microphone;
  Pending<Result> system;
  std::vector<Step> settingsOpened;
  bool settingsOpen = true;
  int plays = 0;
  std::exception_ptr playFailure;
  int saves = 0;
  bool saveSucceeds = true;
  bool withRecordingSettings = true;
  int recordingSettingsOpened = 0;
  int finishes = 0;
  std::vector<json> snapshots;
  // Made for the interface type, as that is what the coordinator's weak pointer refers to.
  WeakPtrFactory<OnboardingAudioPermissionsHost> factory{this};
};

class OnboardingAudioPermissionsCoordinatorTest : public ::testing::Test {
 protected:
  OnboardingAudioPermissionsCoordinatorTest() { make(true); }

  void make(bool withRecordingSettings) {
    // The old coordinator goes first, while the host it may still cancel requests on is unchanged.
    coordinator_.reset();
    host_.withRecordingSettings = withRecordingSettings;
    coordinator_ =
        std::make_unique<OnboardingAudioPermissionsCoordinator>(executor_, host_.factory.weakPtr());
    // Setting the pointer after construction is early enough, because the constructor does not
    // notify.
    host_.coordinator = coordinator_.get();
  }

  void reset() {
    coordinator_.reset();
    // Lets the cancelled tasks of the old coordinator finish before the `Pending` objects they
    // refer to are replaced below.
    executor_.runUntilIdle();
    host_.allowed = true;
    host_.status = Status::notDetermined;
    host_.reads = 0;
    // Drops the completion and sets both counts back to zero.
    host_.microphone = {};
    host_.system = {};
    host_.settingsOpened.clear();
    host_.settingsOpen = true;
    host_.plays = 0;
    host_.playFailure = nullptr;
    host_.saves = 0;
    host_.saveSucceeds = true;
    host_.recordingSettingsOpened = 0;
    host_.finishes = 0;
    host_.snapshots.clear();
    // Also restores `withRecordingSettings`, the one setting not assigned above.
    make(true);
  }

  OnboardingAudioPermissionsCoordinator& c() { return *coordinator_; }

  json command(const std::string& action) const {
    return {{"version", 1}, {"nonce", coordinator_->nonce()}, {"action", action}};
  }
  // Without the run a spawned request might not have reached the host yet. Tests that look at the
  // immediate effect call `handle` directly.
  void send(const std::string& action) {
    c().handle(command(action));
    executor_.runUntilIdle();
  }
  // How many things the coordinator did: notifications and owner calls.
  int reactions() const {
    // One sum, so a refusal can be checked with one comparison whatever the command might have
    // done. Microphone reads are left out, since a read alone shows nothing to the page or the
    // user; tests that care look at `reads`.
    return static_cast<int>(host_.snapshots.size()) +
           static_cast<int>(host_.settingsOpened.size()) + host_.plays + host_.saves +
           host_.finishes + host_.recordingSettingsOpened + host_.microphone.calls +
           host_.system.calls;
  }
  // Needs at least one notification before it: `back()` on an empty vector is undefined.
  const json& last() const { return host_.snapshots.back(); }

  // --- states ---
  void atMicrophoneStep(Status status = Status::authorized) {
    // The refresh makes the coordinator take over this status and also leaves a first snapshot for
    // `last()`.
    host_.status = status;
    c().setStarted();
    c().refreshMicrophone();
  }
  void atSystemStep() {
    atMicrophoneStep();
    send("NEXT");
    // A fatal assertion in a helper leaves only the helper, so the test that called it runs on
    // with the failure recorded.
    ASSERT_EQ(c().step(), Step::systemAudio);
  }
  void checkRunning() {
    atSystemStep();
    send("REQUEST_SYSTEM_AUDIO");
    ASSERT_TRUE(c().busy());
    // Shows that the check has reached the host and not merely been spawned, so its completion can
    // be answered.
    ASSERT_EQ(host_.system.calls, 1);
  }
  void awaitingTest() {
    checkRunning();
    // Stands in for the host's report, which comes in the middle of the check; the request itself
    // stays unanswered.
    c().systemReadyForTest();
    ASSERT_EQ(c().systemAudio(), OnboardingSystemAudioState::awaitingTest);
  }

  // Destroyed in reverse order: the coordinator goes first, while the host and the executor it
  // uses are still there.
  ManualExecutor executor_;
  FakeOnboardingAudioHost host_;
  std::unique_ptr<OnboardingAudioPermissionsCoordinator> coordinator_;
};

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       StartsAtTheMicrophoneWithAFreshLowerCaseUUIDNonce) {
  auto nonce = c().nonce();
  auto parsed = crypto::UUID::parse(nonce);
  ASSERT_TRUE(parsed);
  // Writing the parsed value out again and comparing the text catches a nonce in capitals, which
  // would parse just as well.
  EXPECT_EQ(parsed->lowercaseString(), nonce);
  json expected = {{"version", 1},
                   {"nonce", nonce},
                   {"step", "MICROPHONE"},
                   {"microphone", "UNKNOWN"},
                   {"systemAudio", "NOT_REQUESTED"},
                   {"busy", false},
                   {"canContinue", false},
                   {"message", ""},
                   {"code", ""},
                   {"canOpenRecordingSettings", false},
                   {"canPlayTestSound", false},
                   {"canCancelCheck", false},
                   {"canOpenSettings", true}};
  // Compares the whole object, so a key too many fails as well, for example an `osStatus` without
  // a status.
  EXPECT_EQ(c().snapshot(), expected);
  // The same host and executor, so the difference in the nonce comes from the instance alone.
  OnboardingAudioPermissionsCoordinator other(executor_, host_.factory.weakPtr());
  EXPECT_NE(other.nonce(), nonce);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       RefusesEveryMalformedStaleOrEarlyCommandWithoutANotification) {
  // Differs from the initial `unknown`, so a command that slipped through would be seen in the
  // state.
  host_.status = Status::denied;
  // Not started: even a perfect command is ignored.
  c().handle(command("REFRESH_PERMISSIONS"));
  EXPECT_EQ(reactions(), 0);
  EXPECT_EQ(host_.reads, 0);
  c().setStarted();

  std::string nonce = c().nonce();
  // Wrong shapes first, then objects that mostly differ from the valid message in one point. The
  // one with `seq` has three keys like a valid message but lacks the version, so counting keys
  // would not be enough. The nonce in capitals is the same UUID, yet it is refused because the
  // text differs.
  const json refused[] = {
      json::array({1, nonce, "REFRESH_PERMISSIONS"}),
      "REFRESH_PERMISSIONS",
      json(nullptr),
      {{"version", 1}, {"nonce", nonce}},
      {{"version", 1}, {"nonce", nonce}, {"action", "REFRESH_PERMISSIONS"}, {"extra", 1}},
      {{"version", 2}, {"nonce", nonce}, {"action", "REFRESH_PERMISSIONS"}},
      {{"version", 0}, {"nonce", nonce}, {"action", "REFRESH_PERMISSIONS"}},
      {{"version", "1"}, {"nonce", nonce}, {"action", "REFRESH_PERMISSIONS"}},
      {{"version", true}, {"nonce", nonce}, {"action", "REFRESH_PERMISSIONS"}},
      {{"version", 1.5}, {"nonce", nonce}, {"action", "REFRESH_PERMISSIONS"}},
      {{"nonce", nonce}, {"action", "REFRESH_PERMISSIONS"}, {"seq", 1}},
      {{"version", 1},
       {"nonce", crypto::UUID::random().lowercaseString()},
       {"action", "REFRESH_PERMISSIONS"}},
      {{"version", 1},
       {"nonce", crypto::UUID::parse(nonce)->uppercaseString()},
       {"action", "REFRESH_PERMISSIONS"}},
      {{"version", 1}, {"nonce", nullptr}, {"action", "REFRESH_PERMISSIONS"}},
      {{"version", 1}, {"nonce", nonce}, {"action", json::array({"REFRESH_PERMISSIONS"})}},
      {{"version", 1}, {"nonce", nonce}, {"action", "refresh_permissions"}},
      {{"version", 1}, {"nonce", nonce}, {"action", ""}},
  };
  for (const auto& message : refused) {
    c().handle(message);
    executor_.runUntilIdle();
    // Checked after each message, so the output names the one that got through.
    EXPECT_EQ(reactions(), 0) << message.dump();
  }
  // Not covered by `reactions`: a refused refresh must not even read the status.
  EXPECT_EQ(host_.reads, 0);

  // The same command, well formed, acts; but not while the owner says no.
  host_.allowed = false;
  c().handle(command("REFRESH_PERMISSIONS"));
  EXPECT_EQ(reactions(), 0);
  host_.allowed = true;
  c().handle(command("REFRESH_PERMISSIONS"));
  // One snapshot and not two: the command refused a moment ago was dropped, not kept for later.
  ASSERT_EQ(host_.snapshots.size(), 1u);
  EXPECT_EQ(last()["microphone"], "DENIED");
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       GuidesByTheMicrophoneStatusAtTheMicrophoneStepOnly) {
  struct Case {
    Status status;
    const char* microphone;
    const char* code;
    const char* message;
  };
  // The value 7 is none of the named statuses and has to come out as `UNKNOWN`. `notDetermined` is
  // last on purpose of the check: its empty code and message show that the notice of the case
  // before it was cleared.
  const Case cases[] = {
      {Status::authorized, "AUTHORIZED", "", "マイクへのアクセスは許可されています。"},
      {Status::denied, "DENIED", "MICROPHONE_PERMISSION_DENIED",
       "マイクへのアクセスが許可されていません。システム設定の「サウンド」→「入力」でマイクを許可し"
       "てください。"},
      {Status::restricted, "RESTRICTED", "MICROPHONE_PERMISSION_RESTRICTED",
       "このPCではマイクへのアクセスが制限されています。端末の管理設定を確認してください。"},
      {static_cast<Status>(7), "UNKNOWN", "MICROPHONE_PERMISSION_UNKNOWN",
       "マイクの許可状態を確認できませんでした。システム設定で確認し、もう一度お試しください。"},
      {Status::notDetermined, "NOT_DETERMINED", "", ""},
  };
  c().setStarted();
  for (const auto& item : cases) {
    host_.status = item.status;
    send("REFRESH_PERMISSIONS");
    EXPECT_EQ(last()["microphone"], item.microphone);
    EXPECT_EQ(last()["code"], item.code) << item.microphone;
    EXPECT_EQ(last()["message"], item.message) << item.microphone;
    EXPECT_EQ(last()["canContinue"], item.status == Status::authorized);
    EXPECT_FALSE(last().contains("osStatus"));
  }

  // At the system-audio step a refresh keeps the check's notice.
  host_.status = Status::authorized;
  // The loop ended with `notDetermined`, and NEXT needs the coordinator to have read an authorised
  // status.
  send("REFRESH_PERMISSIONS");
  send("NEXT");
  ASSERT_EQ(c().step(), Step::systemAudio);
  send("OPEN_PERMISSION_SETTINGS");
  host_.settingsOpen = false;
  // The first opening worked and left no code; this one fails and puts up the notice that the
  // refresh below must keep.
  send("OPEN_PERMISSION_SETTINGS");
  ASSERT_EQ(last()["code"], "AUDIO_SETTINGS_OPEN_FAILED");
  host_.status = Status::denied;
  send("REFRESH_PERMISSIONS");
  // The status follows the refresh while the notice stays, so the two are updated separately at
  // this step.
  EXPECT_EQ(last()["microphone"], "DENIED");
  EXPECT_EQ(last()["code"], "AUDIO_SETTINGS_OPEN_FAILED");
}

// Which command acts in which state: every refusal is silent, every action
// shows as a notification or a call of the owner's callables.
TEST_F(OnboardingAudioPermissionsCoordinatorTest, CommandsActOnlyInTheirStates) {
  // The order is shared with `names` and with the columns of `acts`; a new state needs an entry in
  // all three.
  enum State { micIdle, micBusy, systemIdle, systemRequesting, systemAwaitingTest, stateCount };
  const char* names[] = {"micIdle", "micBusy", "systemIdle", "systemRequesting",
                         "systemAwaitingTest"};
  struct Row {
    const char* action;
    const char* acts;  // one character per State: 'Y' acts, '.' is ignored
  };
  // NEXT reads "Y....": it acts with an authorised microphone, but not at an idle system-audio
  // step, where no access has been observed yet. REQUEST_MICROPHONE acts at the first step
  // although the status is already decided, because the guidance is published again.
  // OPEN_RECORDING_SETTINGS acts nowhere here, since none of these states follows a failed save.
  const Row rows[] = {
      {"REQUEST_MICROPHONE", "Y...."},
      {"REQUEST_SYSTEM_AUDIO", "..Y.."},
      {"REFRESH_PERMISSIONS", "Y.Y.."},
      {"OPEN_PERMISSION_SETTINGS", "Y.Y.."},
      {"OPEN_RECORDING_SETTINGS", "....."},
      {"BACK", "..Y.."},
      {"NEXT", "Y...."},
      {"CANCEL_PERMISSION_CHECK", "...YY"},
      {"PLAY_TEST_SOUND", "....Y"},
      {"UNKNOWN_ACTION", "....."},
  };
  for (const auto& row : rows) {
    for (int state = 0; state < stateCount; ++state) {
      // A command that acts changes the state, so each pair of command and state starts from a new
      // coordinator.
      reset();
      switch (state) {
        case micIdle:
          atMicrophoneStep();
          break;
        case micBusy:
          // Only an undecided status brings up the prompt; with any other the request would end at
          // once and never be busy.
          atMicrophoneStep(Status::notDetermined);
          send("REQUEST_MICROPHONE");
          ASSERT_TRUE(c().busy());
          break;
        case systemIdle:
          atSystemStep();
          break;
        case systemRequesting:
          checkRunning();
          break;
        case systemAwaitingTest:
          awaitingTest();
          break;
      }
      // Taken after the set-up, whose own notifications and calls must not count.
      int before = reactions();
      send(row.action);
      // Greater, not exactly one more: starting a system-audio check gives a notification and a
      // call of the host, which makes two.
      bool acted = reactions() > before;
      EXPECT_EQ(acted, row.acts[state] == 'Y') << row.action << " in " << names[state];
    }
  }
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       AskingForADecidedMicrophoneGuidesAtOnceWithoutAPrompt) {
  atMicrophoneStep(Status::denied);
  send("REQUEST_MICROPHONE");
  // The status is read before anything is spawned, so a denial ends the command there.
  EXPECT_EQ(host_.microphone.calls, 0);
  EXPECT_FALSE(c().busy());
  EXPECT_EQ(last()["code"], "MICROPHONE_PERMISSION_DENIED");
  EXPECT_EQ(last()["busy"], false);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       TheMicrophonePromptIsBusyUntilAnsweredThenReadsTheNewStatus) {
  atMicrophoneStep(Status::notDetermined);
  host_.status = Status::notDetermined;
  send("REQUEST_MICROPHONE");
  ASSERT_EQ(host_.microphone.calls, 1);
  EXPECT_EQ(last()["busy"], true);
  EXPECT_EQ(last()["canOpenSettings"], false);
  EXPECT_EQ(last()["canContinue"], false);
  EXPECT_EQ(last()["canCancelCheck"], false) << "only the system-audio check can be cancelled";
  // The owner's refresh declines while the prompt is up.
  auto count = host_.snapshots.size();
  c().refreshMicrophone();
  EXPECT_EQ(host_.snapshots.size(), count);

  // Set before the answer, because the prompt returns no value and the coordinator learns the
  // outcome by reading the status again.
  host_.status = Status::authorized;
  host_.microphone.completion->resolve();
  executor_.runUntilIdle();
  EXPECT_FALSE(c().busy());
  EXPECT_EQ(last()["microphone"], "AUTHORIZED");
  EXPECT_EQ(last()["message"], "マイクへのアクセスは許可されています。");
  // The answer allows going on but does not move the step; that takes a command of its own.
  EXPECT_EQ(last()["canContinue"], true);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       AFailedMicrophonePromptShowsItsErrorOnlyWhileStillUndecided) {
  struct Case {
    std::exception_ptr error;
    Status after;
    const char* code;
    std::optional<std::int32_t> osStatus;
  };
  // The first two stay undecided and show the error, with its own code or the general one. The
  // status 9 is not a known value and counts as undecided too, so the error wins over the guidance
  // for an unknown status. In the last two the user's decision is known and hides the error:
  // `denied` gives its guidance, `authorized` an empty code.
  const Case cases[] = {
      {std::make_exception_ptr(OnboardingAudioPermissionFailure(
           "MICROPHONE_USAGE_DESCRIPTION_MISSING", "説明がありません。", -50)),
       Status::notDetermined, "MICROPHONE_USAGE_DESCRIPTION_MISSING", -50},
      {std::make_exception_ptr(std::runtime_error("prompt")), Status::notDetermined,
       "MICROPHONE_PERMISSION_REQUEST_FAILED", std::nullopt},
      {std::make_exception_ptr(std::runtime_error("prompt")), static_cast<Status>(9),
       "MICROPHONE_PERMISSION_REQUEST_FAILED", std::nullopt},
      {std::make_exception_ptr(std::runtime_error("prompt")), Status::denied,
       "MICROPHONE_PERMISSION_DENIED", std::nullopt},
      {std::make_exception_ptr(OnboardingAudioPermissionFailure("X", "y")), Status::authorized, "",
       std::nullopt},
  };
  for (const auto& item : cases) {
    reset();
    atMicrophoneStep(Status::notDetermined);
    send("REQUEST_MICROPHONE");
    ASSERT_TRUE(c().busy());
    // Changed while the prompt is open, so the read after the rejection finds it.
    host_.status = item.after;
    host_.microphone.completion->reject(item.error);
    executor_.runUntilIdle();
    EXPECT_FALSE(c().busy());
    EXPECT_EQ(last()["code"], item.code);
    if (item.osStatus) {
      EXPECT_EQ(last()["osStatus"], *item.osStatus);
    } else {
      EXPECT_FALSE(last().contains("osStatus")) << item.code;
    }
  }
  // Belongs to the last case: the new status is taken over even though the prompt failed.
  EXPECT_EQ(last()["microphone"], "AUTHORIZED");
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, NextMovesOnOnlyWithTheMicrophoneStillAuthorized) {
  atMicrophoneStep();
  send("NEXT");
  EXPECT_EQ(last()["step"], "SYSTEM_AUDIO");
  // The message about the allowed microphone belongs to the first step and is cleared on the way.
  EXPECT_EQ(last()["message"], "");
  EXPECT_EQ(last()["canContinue"], false) << "the check has not observed anything yet";

  // Taken away meanwhile: back to the first step, whatever the check said.
  send("REQUEST_SYSTEM_AUDIO");
  host_.system.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  ASSERT_EQ(last()["canContinue"], true);
  // The coordinator still holds `authorized`, so NEXT passes `canContinue` and is stopped by the
  // new read.
  host_.status = Status::denied;
  send("NEXT");
  EXPECT_EQ(last()["step"], "MICROPHONE");
  EXPECT_EQ(last()["systemAudio"], "NOT_REQUESTED");
  EXPECT_EQ(last()["code"], "MICROPHONE_PERMISSION_DENIED");
  // The microphone is read before the save, so a withdrawn permission keeps the preferences from
  // being written.
  EXPECT_EQ(host_.saves, 0);

  // The same at the first step when the snapshot was stale.
  reset();
  atMicrophoneStep();
  // Not refreshed after the change, so the last snapshot still offers to go on.
  host_.status = Status::denied;
  send("NEXT");
  EXPECT_EQ(last()["step"], "MICROPHONE");
  EXPECT_EQ(last()["microphone"], "DENIED");
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       TheSystemCheckAcceptsTheTestSoundOnlyOnceTheTapRuns) {
  checkRunning();
  EXPECT_EQ(last()["systemAudio"], "REQUESTING");
  EXPECT_EQ(last()["canCancelCheck"], true);
  EXPECT_EQ(last()["canPlayTestSound"], false);
  send("PLAY_TEST_SOUND");
  // Busy alone is not enough for the sound; the state has to be `awaitingTest` as well.
  EXPECT_EQ(host_.plays, 0);

  c().systemReadyForTest();
  EXPECT_EQ(last()["systemAudio"], "AWAITING_TEST");
  EXPECT_EQ(last()["canPlayTestSound"], true);

  // A failure of the host's own type passes its code and status on unchanged.
  host_.playFailure = std::make_exception_ptr(
      OnboardingAudioPermissionFailure("AUDIO_TEST_SOUND_MISSING", "テスト音がありません。", 7));
  send("PLAY_TEST_SOUND");
  EXPECT_EQ(last()["code"], "AUDIO_TEST_SOUND_MISSING");
  EXPECT_EQ(last()["osStatus"], 7);
  // Any other exception gets the general notice, and the 7 from the failure before must be gone
  // from the snapshot.
  host_.playFailure = std::make_exception_ptr(std::runtime_error("spawn"));
  send("PLAY_TEST_SOUND");
  EXPECT_EQ(last()["code"], "AUDIO_TEST_SOUND_FAILED");
  EXPECT_EQ(last()["message"],
            "テスト音を再生できませんでした。PCの音声出力を確認し、もう一度お試しください。");
  EXPECT_FALSE(last().contains("osStatus"));
  host_.playFailure = nullptr;
  send("PLAY_TEST_SOUND");
  // Both failed attempts count, so a failure does not use up the chance to play again.
  EXPECT_EQ(host_.plays, 3);
  EXPECT_EQ(last()["code"], "");
  EXPECT_TRUE(c().busy()) << "playing does not end the check";

  host_.system.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  EXPECT_EQ(last()["systemAudio"], "ACCESS_OBSERVED");
  EXPECT_EQ(last()["busy"], false);
  EXPECT_EQ(last()["canContinue"], true);
  EXPECT_EQ(last()["canPlayTestSound"], false);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, TheSystemCheckOutcomeBecomesTheState) {
  struct Case {
    std::optional<Result> result;
    std::exception_ptr error;
    const char* systemAudio;
    const char* code;
    std::optional<std::int32_t> osStatus;
    bool canContinue;
  };
  // Both results end without a code, but only `accessObserved` lets the user go on. The three
  // errors end in `UNCONFIRMED` and differ in their code; an OS status shows only where the
  // failure carries one.
  const Case cases[] = {
      {Result::accessObserved, nullptr, "ACCESS_OBSERVED", "", std::nullopt, true},
      {Result::requestIssued, nullptr, "REQUEST_ISSUED", "", std::nullopt, false},
      {std::nullopt,
       std::make_exception_ptr(OnboardingAudioPermissionFailure(
           "SYSTEM_AUDIO_CLEANUP_PENDING", "終了処理が完了していません。", -66)),
       "UNCONFIRMED", "SYSTEM_AUDIO_CLEANUP_PENDING", -66, false},
      {std::nullopt,
       std::make_exception_ptr(AudioCaptureFailure(AudioCaptureFailure::Kind::interrupted)),
       "UNCONFIRMED", "SYSTEM_AUDIO_CHECK_INTERRUPTED", std::nullopt, false},
      {std::nullopt, std::make_exception_ptr(std::runtime_error("tap")), "UNCONFIRMED",
       "SYSTEM_AUDIO_PERMISSION_CHECK_FAILED", std::nullopt, false},
  };
  for (const auto& item : cases) {
    reset();
    checkRunning();
    if (item.result)
      host_.system.completion->resolve(*item.result);
    else
      host_.system.completion->reject(item.error);
    executor_.runUntilIdle();
    EXPECT_EQ(last()["systemAudio"], item.systemAudio);
    EXPECT_EQ(last()["code"], item.code);
    EXPECT_EQ(last()["canContinue"], item.canContinue) << item.systemAudio;
    EXPECT_EQ(last()["busy"], false);
    if (item.osStatus)
      EXPECT_EQ(last()["osStatus"], *item.osStatus);
    else
      EXPECT_FALSE(last().contains("osStatus")) << item.code;
  }
  // Any outcome can be retried.
  send("REQUEST_SYSTEM_AUDIO");
  // `reset` set the count to zero before the last case, so its own check is the first call and the
  // retry the second.
  EXPECT_EQ(host_.system.calls, 2);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       ACancelledCheckStaysCancelledWhateverItAnswersLater) {
  awaitingTest();
  // Compared below with exactly one more: a single step is enough to make the old request stale.
  auto generation = c().generation();
  send("CANCEL_PERMISSION_CHECK");
  EXPECT_EQ(host_.system.cancelled, 1) << "the running check sees the cancellation";
  EXPECT_EQ(c().generation(), generation + 1);
  EXPECT_EQ(last()["systemAudio"], "UNCONFIRMED");
  EXPECT_EQ(last()["code"], "SYSTEM_AUDIO_CHECK_CANCELLED");
  EXPECT_EQ(last()["message"],
            "アプリ音声の確認を停止しました。許可を変更する場合はシステム設定を開いてください。");
  EXPECT_EQ(last()["busy"], false);
  // Taken after the notification of the cancel itself, so anything further would come from the old
  // check.
  auto count = host_.snapshots.size();

  // Carries a different code, so it would replace the cancel notice if it landed.
  host_.system.completion->reject(std::make_exception_ptr(
      OnboardingAudioPermissionFailure("SYSTEM_AUDIO_CLEANUP_PENDING", "後片付け中です。")));
  executor_.runUntilIdle();
  EXPECT_EQ(host_.snapshots.size(), count);
  EXPECT_EQ(c().code(), "SYSTEM_AUDIO_CHECK_CANCELLED");
  // Late readiness of the old check changes nothing either.
  c().systemReadyForTest();
  EXPECT_EQ(c().systemAudio(), OnboardingSystemAudioState::unconfirmed);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       OpeningPermissionSettingsResetsTheCheckEvenWhenItFails) {
  atMicrophoneStep();
  send("OPEN_PERMISSION_SETTINGS");
  // Opening the settings at the microphone step records that step, and no failure code follows.
  ASSERT_EQ(host_.settingsOpened, std::vector<Step>{Step::microphone});
  EXPECT_EQ(last()["code"], "");

  send("NEXT");
  send("REQUEST_SYSTEM_AUDIO");
  host_.system.completion->reject(std::make_exception_ptr(std::runtime_error("no")));
  executor_.runUntilIdle();
  ASSERT_EQ(last()["systemAudio"], "UNCONFIRMED");
  host_.settingsOpen = false;
  // Serves as an index too: `snapshots[count]` is the first one after the command, the reset, and
  // the next one holds the failure notice.
  auto count = host_.snapshots.size();
  send("OPEN_PERMISSION_SETTINGS");
  EXPECT_EQ(host_.settingsOpened.back(), Step::systemAudio);
  ASSERT_EQ(host_.snapshots.size(), count + 2) << "the reset is shown before the settings open";
  EXPECT_EQ(host_.snapshots[count]["systemAudio"], "NOT_REQUESTED");
  EXPECT_EQ(host_.snapshots[count]["code"], "");
  EXPECT_EQ(last()["systemAudio"], "NOT_REQUESTED");
  // The notice from the failed opening comes after the reset, so it is not cleared along with the
  // old one.
  EXPECT_EQ(last()["code"], "AUDIO_SETTINGS_OPEN_FAILED");
  EXPECT_EQ(last()["message"],
            "システム設定を開けませんでした。「サウンド」から音声の設定を確認してください。");
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, BackReturnsToTheMicrophoneAndRereadsIt) {
  atSystemStep();
  send("REQUEST_SYSTEM_AUDIO");
  host_.system.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  // Changed while the system-audio step is shown; the coordinator does not know of it until BACK
  // makes it read again.
  host_.status = Status::restricted;
  send("BACK");
  EXPECT_EQ(last()["step"], "MICROPHONE");
  // The observed access is given up, so the check has to be run again after returning to that
  // step.
  EXPECT_EQ(last()["systemAudio"], "NOT_REQUESTED");
  EXPECT_EQ(last()["microphone"], "RESTRICTED");
  EXPECT_EQ(last()["code"], "MICROPHONE_PERMISSION_RESTRICTED");
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, FinishingSavesClosesAndCallsOnFinishOnce) {
  atSystemStep();
  send("REQUEST_SYSTEM_AUDIO");
  host_.system.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  // The finish must add nothing to this, as the coordinator closes before it calls the host.
  auto count = host_.snapshots.size();
  send("NEXT");
  EXPECT_EQ(host_.saves, 1);
  EXPECT_EQ(host_.finishes, 1);
  EXPECT_TRUE(c().closed());
  EXPECT_EQ(host_.snapshots.size(), count) << "closing publishes nothing";
  // The coordinator object still exists here but is closed, so the command is ignored and both
  // counts stay at one.
  send("NEXT");
  EXPECT_EQ(host_.saves, 1);
  EXPECT_EQ(host_.finishes, 1);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       AFailedSaveOffersTheRecordingSettingsWhenTheOwnerHasThem) {
  host_.saveSucceeds = false;
  atSystemStep();
  // The step is right and nothing is running, but there is no save failure in the notice yet.
  send("OPEN_RECORDING_SETTINGS");
  EXPECT_EQ(host_.recordingSettingsOpened, 0) << "only after a failed save";
  send("REQUEST_SYSTEM_AUDIO");
  host_.system.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  send("NEXT");
  EXPECT_EQ(host_.finishes, 0);
  // Staying open is what lets the user repeat the save.
  EXPECT_FALSE(c().closed());
  EXPECT_EQ(last()["code"], "AUDIO_SETUP_PREFERENCES_SAVE_FAILED");
  EXPECT_EQ(last()["message"],
            "録音元の設定をこのPCに保存できませんでした。「使い方を試す」をもう一度押してください。"
            "繰り返す場合は「Zunkaの録音設定を開く」でマイクの選択と録音元を確認してください。設定"
            "後にアプリを起動し直すと、初期設定から再開できます。");
  EXPECT_EQ(last()["canOpenRecordingSettings"], true);
  auto count = host_.snapshots.size();
  send("OPEN_RECORDING_SETTINGS");
  EXPECT_EQ(host_.recordingSettingsOpened, 1);
  EXPECT_TRUE(c().closed());
  // Closing for the recording settings is as silent as finishing: the host hears of it through its
  // own call and not through a snapshot.
  EXPECT_EQ(host_.snapshots.size(), count);

  // Without the owner's recording settings the offer never appears.
  reset();
  // Has to follow `reset`, which builds a coordinator with the recording settings on; the failing
  // save below is set again for the same reason.
  make(false);
  host_.saveSucceeds = false;
  atSystemStep();
  send("REQUEST_SYSTEM_AUDIO");
  host_.system.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  send("NEXT");
  ASSERT_EQ(last()["code"], "AUDIO_SETUP_PREFERENCES_SAVE_FAILED");
  EXPECT_EQ(last()["canOpenRecordingSettings"], false);
  // Sent although the flag is false, to show that the command itself is refused and not just
  // hidden from the page.
  send("OPEN_RECORDING_SETTINGS");
  EXPECT_FALSE(c().closed());
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, CloseCancelsTheRequestAndSilencesEverything) {
  atMicrophoneStep(Status::notDetermined);
  send("REQUEST_MICROPHONE");
  ASSERT_TRUE(c().busy());
  auto count = host_.snapshots.size();
  // Read before closing; it still works afterwards, because a closed coordinator keeps its last
  // state.
  auto generation = c().generation();
  c().close();
  EXPECT_TRUE(c().closed());
  EXPECT_FALSE(c().busy());
  EXPECT_EQ(host_.microphone.cancelled, 1);
  EXPECT_EQ(c().generation(), generation + 1);
  EXPECT_EQ(host_.snapshots.size(), count);
  // A late answer that landed would turn the microphone to `authorized`, which makes the unchanged
  // `notDetermined` below a real proof.
  host_.status = Status::authorized;
  host_.microphone.completion->resolve();
  executor_.runUntilIdle();
  EXPECT_EQ(c().microphone(), OnboardingMicrophoneState::notDetermined);
  // The owner's calls, a second close and a page command in turn; none may add a snapshot.
  c().refreshMicrophone();
  c().systemReadyForTest();
  c().close();
  send("REFRESH_PERMISSIONS");
  EXPECT_EQ(host_.snapshots.size(), count);
  auto after = c().snapshot();
  // The flags turn false because `mayAct` does, with the rest of the state still readable.
  EXPECT_EQ(after["canOpenSettings"], false);
  EXPECT_EQ(after["canContinue"], false);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       ARequestThatOutlivesTheOwnersConsentChangesNothing) {
  checkRunning();
  c().systemReadyForTest();
  // Neither closes nor cancels: the generation is the same and the token is not cancelled, so the
  // host's refusal alone has to stop the result.
  host_.allowed = false;
  EXPECT_EQ(c().snapshot()["canCancelCheck"], false);
  auto count = host_.snapshots.size();
  host_.system.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  EXPECT_EQ(host_.snapshots.size(), count);
  // The observed access was dropped, and the state is still the one from before the consent went.
  EXPECT_EQ(c().systemAudio(), OnboardingSystemAudioState::awaitingTest);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, DestroyingTheCoordinatorEndsItsRequestQuietly) {
  checkRunning();
  coordinator_.reset();
  // At least one, since the test does not settle how often the teardown calls the canceller.
  EXPECT_GE(host_.system.cancelled, 1);
  // The completion is held by the host, which is still there, so it can be answered after the
  // coordinator has gone.
  host_.system.completion->resolve(Result::accessObserved);
  // No frame resumes into the destroyed coordinator (ASan would tell).
  executor_.runUntilIdle();
}
}  // namespace
}  // namespace norvale
