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
#include "base/crypto/UUID.h"
#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "features/onboarding/audio/OnboardingAudioPermissionsCoordinator.h"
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
  std::optional<Completion<T>> completion;
  int calls = 0;
  int cancelled = 0;
};

// The canceller only records: the test decides when (and whether) a
// cancelled request answers, to show that a late answer lands nowhere.
template <class T>
CompletionAwaiter<T> answerOf(Pending<T>& pending) {
  return CompletionAwaiter<T>([&pending](Completion<T> completion, const TaskContext&) {
    pending.completion.emplace(completion);
    return std::function<void()>([&pending] { ++pending.cancelled; });
  });
}

Task<void> microphonePrompt(Pending<void>& pending) {
  ++pending.calls;
  co_await answerOf(pending);
}

Task<Result> systemCheck(Pending<Result>& pending) {
  ++pending.calls;
  co_return co_await answerOf(pending);
}

class OnboardingAudioPermissionsCoordinatorTest : public ::testing::Test {
 protected:
  OnboardingAudioPermissionsCoordinatorTest() { make(true); }

  void make(bool withRecordingSettings) {
    coordinator_.reset();
    coordinator_ = std::make_unique<OnboardingAudioPermissionsCoordinator>(
        executor_, [this] { return canAct_; },
        [this] {
          ++reads_;
          return status_;
        },
        [this] { return microphonePrompt(microphone_); }, [this] { return systemCheck(system_); },
        [this](Step step) {
          settingsOpened_.push_back(step);
          return settingsOpen_;
        },
        [this] {
          ++plays_;
          if (playFailure_) std::rethrow_exception(playFailure_);
        },
        [this] {
          ++saves_;
          return saveSucceeds_;
        },
        withRecordingSettings ? std::function<void()>([this] { ++recordingSettingsOpened_; })
                              : std::function<void()>(),
        [this] { ++finished_; });
    coordinator_->onChange = [this] { snapshots_.push_back(coordinator_->snapshot()); };
  }

  void reset() {
    coordinator_.reset();
    executor_.runUntilIdle();
    canAct_ = true;
    status_ = Status::notDetermined;
    reads_ = 0;
    microphone_ = {};
    system_ = {};
    settingsOpened_.clear();
    settingsOpen_ = true;
    plays_ = 0;
    playFailure_ = nullptr;
    saves_ = 0;
    saveSucceeds_ = true;
    recordingSettingsOpened_ = 0;
    finished_ = 0;
    snapshots_.clear();
    make(true);
  }

  OnboardingAudioPermissionsCoordinator& c() { return *coordinator_; }

  json command(const std::string& action) const {
    return {{"version", 1}, {"nonce", coordinator_->nonce()}, {"action", action}};
  }
  void send(const std::string& action) {
    c().handle(command(action));
    executor_.runUntilIdle();
  }
  // How many things the coordinator did: notifications and owner calls.
  int reactions() const {
    return static_cast<int>(snapshots_.size()) + static_cast<int>(settingsOpened_.size()) + plays_ +
           saves_ + finished_ + recordingSettingsOpened_ + microphone_.calls + system_.calls;
  }
  const json& last() const { return snapshots_.back(); }

  // --- states ---
  void atMicrophoneStep(Status status = Status::authorized) {
    status_ = status;
    c().setStarted();
    c().refreshMicrophone();
  }
  void atSystemStep() {
    atMicrophoneStep();
    send("NEXT");
    ASSERT_EQ(c().step(), Step::systemAudio);
  }
  void checkRunning() {
    atSystemStep();
    send("REQUEST_SYSTEM_AUDIO");
    ASSERT_TRUE(c().busy());
    ASSERT_EQ(system_.calls, 1);
  }
  void awaitingTest() {
    checkRunning();
    c().systemReadyForTest();
    ASSERT_EQ(c().systemAudio(), OnboardingSystemAudioState::awaitingTest);
  }

  ManualExecutor executor_;
  bool canAct_ = true;
  Status status_ = Status::notDetermined;
  int reads_ = 0;
  Pending<void> microphone_;
  Pending<Result> system_;
  std::vector<Step> settingsOpened_;
  bool settingsOpen_ = true;
  int plays_ = 0;
  std::exception_ptr playFailure_;
  int saves_ = 0;
  bool saveSucceeds_ = true;
  int recordingSettingsOpened_ = 0;
  int finished_ = 0;
  std::vector<json> snapshots_;
  std::unique_ptr<OnboardingAudioPermissionsCoordinator> coordinator_;
};

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       StartsAtTheMicrophoneWithAFreshLowerCaseUUIDNonce) {
  auto nonce = c().nonce();
  auto parsed = crypto::UUID::parse(nonce);
  ASSERT_TRUE(parsed);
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
  EXPECT_EQ(c().snapshot(), expected);
  OnboardingAudioPermissionsCoordinator other(
      executor_, [] { return true; }, [] { return Status::authorized; },
      [this] { return microphonePrompt(microphone_); }, [this] { return systemCheck(system_); },
      [](Step) { return true; }, [] {}, [] { return true; }, nullptr, [] {});
  EXPECT_NE(other.nonce(), nonce);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       RefusesEveryMalformedStaleOrEarlyCommandWithoutANotification) {
  status_ = Status::denied;
  // Not started: even a perfect command is ignored.
  c().handle(command("REFRESH_PERMISSIONS"));
  EXPECT_EQ(reactions(), 0);
  EXPECT_EQ(reads_, 0);
  c().setStarted();

  std::string nonce = c().nonce();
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
    EXPECT_EQ(reactions(), 0) << message.dump();
  }
  EXPECT_EQ(reads_, 0);

  // The same command, well formed, acts; but not while the owner says no.
  canAct_ = false;
  c().handle(command("REFRESH_PERMISSIONS"));
  EXPECT_EQ(reactions(), 0);
  canAct_ = true;
  c().handle(command("REFRESH_PERMISSIONS"));
  ASSERT_EQ(snapshots_.size(), 1u);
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
    status_ = item.status;
    send("REFRESH_PERMISSIONS");
    EXPECT_EQ(last()["microphone"], item.microphone);
    EXPECT_EQ(last()["code"], item.code) << item.microphone;
    EXPECT_EQ(last()["message"], item.message) << item.microphone;
    EXPECT_EQ(last()["canContinue"], item.status == Status::authorized);
    EXPECT_FALSE(last().contains("osStatus"));
  }

  // At the system-audio step a refresh keeps the check's notice.
  status_ = Status::authorized;
  send("REFRESH_PERMISSIONS");
  send("NEXT");
  ASSERT_EQ(c().step(), Step::systemAudio);
  send("OPEN_PERMISSION_SETTINGS");
  settingsOpen_ = false;
  send("OPEN_PERMISSION_SETTINGS");
  ASSERT_EQ(last()["code"], "AUDIO_SETTINGS_OPEN_FAILED");
  status_ = Status::denied;
  send("REFRESH_PERMISSIONS");
  EXPECT_EQ(last()["microphone"], "DENIED");
  EXPECT_EQ(last()["code"], "AUDIO_SETTINGS_OPEN_FAILED");
}

// Which command acts in which state: every refusal is silent, every action
// shows as a notification or a call of the owner's callables.
TEST_F(OnboardingAudioPermissionsCoordinatorTest, CommandsActOnlyInTheirStates) {
  enum State { micIdle, micBusy, systemIdle, systemRequesting, systemAwaitingTest, stateCount };
  const char* names[] = {"micIdle", "micBusy", "systemIdle", "systemRequesting",
                         "systemAwaitingTest"};
  struct Row {
    const char* action;
    const char* acts;  // one character per State: 'Y' acts, '.' is ignored
  };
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
      reset();
      switch (state) {
        case micIdle:
          atMicrophoneStep();
          break;
        case micBusy:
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
      int before = reactions();
      send(row.action);
      bool acted = reactions() > before;
      EXPECT_EQ(acted, row.acts[state] == 'Y') << row.action << " in " << names[state];
    }
  }
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       AskingForADecidedMicrophoneGuidesAtOnceWithoutAPrompt) {
  atMicrophoneStep(Status::denied);
  send("REQUEST_MICROPHONE");
  EXPECT_EQ(microphone_.calls, 0);
  EXPECT_FALSE(c().busy());
  EXPECT_EQ(last()["code"], "MICROPHONE_PERMISSION_DENIED");
  EXPECT_EQ(last()["busy"], false);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       TheMicrophonePromptIsBusyUntilAnsweredThenReadsTheNewStatus) {
  atMicrophoneStep(Status::notDetermined);
  status_ = Status::notDetermined;
  send("REQUEST_MICROPHONE");
  ASSERT_EQ(microphone_.calls, 1);
  EXPECT_EQ(last()["busy"], true);
  EXPECT_EQ(last()["canOpenSettings"], false);
  EXPECT_EQ(last()["canContinue"], false);
  EXPECT_EQ(last()["canCancelCheck"], false) << "only the system-audio check can be cancelled";
  // The owner's refresh declines while the prompt is up.
  auto count = snapshots_.size();
  c().refreshMicrophone();
  EXPECT_EQ(snapshots_.size(), count);

  status_ = Status::authorized;
  microphone_.completion->resolve();
  executor_.runUntilIdle();
  EXPECT_FALSE(c().busy());
  EXPECT_EQ(last()["microphone"], "AUTHORIZED");
  EXPECT_EQ(last()["message"], "マイクへのアクセスは許可されています。");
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
    status_ = item.after;
    microphone_.completion->reject(item.error);
    executor_.runUntilIdle();
    EXPECT_FALSE(c().busy());
    EXPECT_EQ(last()["code"], item.code);
    if (item.osStatus) {
      EXPECT_EQ(last()["osStatus"], *item.osStatus);
    } else {
      EXPECT_FALSE(last().contains("osStatus")) << item.code;
    }
  }
  EXPECT_EQ(last()["microphone"], "AUTHORIZED");
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, NextMovesOnOnlyWithTheMicrophoneStillAuthorized) {
  atMicrophoneStep();
  send("NEXT");
  EXPECT_EQ(last()["step"], "SYSTEM_AUDIO");
  EXPECT_EQ(last()["message"], "");
  EXPECT_EQ(last()["canContinue"], false) << "the check has not observed anything yet";

  // Taken away meanwhile: back to the first step, whatever the check said.
  send("REQUEST_SYSTEM_AUDIO");
  system_.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  ASSERT_EQ(last()["canContinue"], true);
  status_ = Status::denied;
  send("NEXT");
  EXPECT_EQ(last()["step"], "MICROPHONE");
  EXPECT_EQ(last()["systemAudio"], "NOT_REQUESTED");
  EXPECT_EQ(last()["code"], "MICROPHONE_PERMISSION_DENIED");
  EXPECT_EQ(saves_, 0);

  // The same at the first step when the snapshot was stale.
  reset();
  atMicrophoneStep();
  status_ = Status::denied;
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
  EXPECT_EQ(plays_, 0);

  c().systemReadyForTest();
  EXPECT_EQ(last()["systemAudio"], "AWAITING_TEST");
  EXPECT_EQ(last()["canPlayTestSound"], true);

  playFailure_ = std::make_exception_ptr(
      OnboardingAudioPermissionFailure("AUDIO_TEST_SOUND_MISSING", "テスト音がありません。", 7));
  send("PLAY_TEST_SOUND");
  EXPECT_EQ(last()["code"], "AUDIO_TEST_SOUND_MISSING");
  EXPECT_EQ(last()["osStatus"], 7);
  playFailure_ = std::make_exception_ptr(std::runtime_error("spawn"));
  send("PLAY_TEST_SOUND");
  EXPECT_EQ(last()["code"], "AUDIO_TEST_SOUND_FAILED");
  EXPECT_EQ(last()["message"],
            "テスト音を再生できませんでした。PCの音声出力を確認し、もう一度お試しください。");
  EXPECT_FALSE(last().contains("osStatus"));
  playFailure_ = nullptr;
  send("PLAY_TEST_SOUND");
  EXPECT_EQ(plays_, 3);
  EXPECT_EQ(last()["code"], "");
  EXPECT_TRUE(c().busy()) << "playing does not end the check";

  system_.completion->resolve(Result::accessObserved);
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
      system_.completion->resolve(*item.result);
    else
      system_.completion->reject(item.error);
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
  EXPECT_EQ(system_.calls, 2);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       ACancelledCheckStaysCancelledWhateverItAnswersLater) {
  awaitingTest();
  auto generation = c().generation();
  send("CANCEL_PERMISSION_CHECK");
  EXPECT_EQ(system_.cancelled, 1) << "the running check sees the cancellation";
  EXPECT_EQ(c().generation(), generation + 1);
  EXPECT_EQ(last()["systemAudio"], "UNCONFIRMED");
  EXPECT_EQ(last()["code"], "SYSTEM_AUDIO_CHECK_CANCELLED");
  EXPECT_EQ(last()["message"],
            "アプリ音声の確認を停止しました。許可を変更する場合はシステム設定を開いてください。");
  EXPECT_EQ(last()["busy"], false);
  auto count = snapshots_.size();

  system_.completion->reject(std::make_exception_ptr(
      OnboardingAudioPermissionFailure("SYSTEM_AUDIO_CLEANUP_PENDING", "後片付け中です。")));
  executor_.runUntilIdle();
  EXPECT_EQ(snapshots_.size(), count);
  EXPECT_EQ(c().code(), "SYSTEM_AUDIO_CHECK_CANCELLED");
  // Late readiness of the old check changes nothing either.
  c().systemReadyForTest();
  EXPECT_EQ(c().systemAudio(), OnboardingSystemAudioState::unconfirmed);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       OpeningPermissionSettingsResetsTheCheckEvenWhenItFails) {
  atMicrophoneStep();
  send("OPEN_PERMISSION_SETTINGS");
  ASSERT_EQ(settingsOpened_, std::vector<Step>{Step::microphone});
  EXPECT_EQ(last()["code"], "");

  send("NEXT");
  send("REQUEST_SYSTEM_AUDIO");
  system_.completion->reject(std::make_exception_ptr(std::runtime_error("no")));
  executor_.runUntilIdle();
  ASSERT_EQ(last()["systemAudio"], "UNCONFIRMED");
  settingsOpen_ = false;
  auto count = snapshots_.size();
  send("OPEN_PERMISSION_SETTINGS");
  EXPECT_EQ(settingsOpened_.back(), Step::systemAudio);
  ASSERT_EQ(snapshots_.size(), count + 2) << "the reset is shown before the settings open";
  EXPECT_EQ(snapshots_[count]["systemAudio"], "NOT_REQUESTED");
  EXPECT_EQ(snapshots_[count]["code"], "");
  EXPECT_EQ(last()["systemAudio"], "NOT_REQUESTED");
  EXPECT_EQ(last()["code"], "AUDIO_SETTINGS_OPEN_FAILED");
  EXPECT_EQ(last()["message"],
            "システム設定を開けませんでした。「サウンド」から音声の設定を確認してください。");
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, BackReturnsToTheMicrophoneAndRereadsIt) {
  atSystemStep();
  send("REQUEST_SYSTEM_AUDIO");
  system_.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  status_ = Status::restricted;
  send("BACK");
  EXPECT_EQ(last()["step"], "MICROPHONE");
  EXPECT_EQ(last()["systemAudio"], "NOT_REQUESTED");
  EXPECT_EQ(last()["microphone"], "RESTRICTED");
  EXPECT_EQ(last()["code"], "MICROPHONE_PERMISSION_RESTRICTED");
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, FinishingSavesClosesAndCallsOnFinishOnce) {
  atSystemStep();
  send("REQUEST_SYSTEM_AUDIO");
  system_.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  auto count = snapshots_.size();
  send("NEXT");
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(finished_, 1);
  EXPECT_TRUE(c().closed());
  EXPECT_EQ(snapshots_.size(), count) << "closing publishes nothing";
  send("NEXT");
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(finished_, 1);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       AFailedSaveOffersTheRecordingSettingsWhenTheOwnerHasThem) {
  saveSucceeds_ = false;
  atSystemStep();
  send("OPEN_RECORDING_SETTINGS");
  EXPECT_EQ(recordingSettingsOpened_, 0) << "only after a failed save";
  send("REQUEST_SYSTEM_AUDIO");
  system_.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  send("NEXT");
  EXPECT_EQ(finished_, 0);
  EXPECT_FALSE(c().closed());
  EXPECT_EQ(last()["code"], "AUDIO_SETUP_PREFERENCES_SAVE_FAILED");
  EXPECT_EQ(last()["message"],
            "録音元の設定をこのPCに保存できませんでした。「使い方を試す」をもう一度押してください。"
            "繰り返す場合は「Zunkaの録音設定を開く」でマイクの選択と録音元を確認してください。設定"
            "後にアプリを起動し直すと、初期設定から再開できます。");
  EXPECT_EQ(last()["canOpenRecordingSettings"], true);
  auto count = snapshots_.size();
  send("OPEN_RECORDING_SETTINGS");
  EXPECT_EQ(recordingSettingsOpened_, 1);
  EXPECT_TRUE(c().closed());
  EXPECT_EQ(snapshots_.size(), count);

  // Without the owner's recording settings the offer never appears.
  reset();
  make(false);
  saveSucceeds_ = false;
  atSystemStep();
  send("REQUEST_SYSTEM_AUDIO");
  system_.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  send("NEXT");
  ASSERT_EQ(last()["code"], "AUDIO_SETUP_PREFERENCES_SAVE_FAILED");
  EXPECT_EQ(last()["canOpenRecordingSettings"], false);
  send("OPEN_RECORDING_SETTINGS");
  EXPECT_FALSE(c().closed());
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, CloseCancelsTheRequestAndSilencesEverything) {
  atMicrophoneStep(Status::notDetermined);
  send("REQUEST_MICROPHONE");
  ASSERT_TRUE(c().busy());
  auto count = snapshots_.size();
  auto generation = c().generation();
  c().close();
  EXPECT_TRUE(c().closed());
  EXPECT_FALSE(c().busy());
  EXPECT_EQ(microphone_.cancelled, 1);
  EXPECT_EQ(c().generation(), generation + 1);
  EXPECT_FALSE(c().onChange);
  status_ = Status::authorized;
  microphone_.completion->resolve();
  executor_.runUntilIdle();
  EXPECT_EQ(c().microphone(), OnboardingMicrophoneState::notDetermined);
  c().refreshMicrophone();
  c().systemReadyForTest();
  c().close();
  send("REFRESH_PERMISSIONS");
  EXPECT_EQ(snapshots_.size(), count);
  auto after = c().snapshot();
  EXPECT_EQ(after["canOpenSettings"], false);
  EXPECT_EQ(after["canContinue"], false);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest,
       ARequestThatOutlivesTheOwnersConsentChangesNothing) {
  checkRunning();
  c().systemReadyForTest();
  canAct_ = false;
  EXPECT_EQ(c().snapshot()["canCancelCheck"], false);
  auto count = snapshots_.size();
  system_.completion->resolve(Result::accessObserved);
  executor_.runUntilIdle();
  EXPECT_EQ(snapshots_.size(), count);
  EXPECT_EQ(c().systemAudio(), OnboardingSystemAudioState::awaitingTest);
}

TEST_F(OnboardingAudioPermissionsCoordinatorTest, DestroyingTheCoordinatorEndsItsRequestQuietly) {
  checkRunning();
  coordinator_.reset();
  EXPECT_GE(system_.cancelled, 1);
  system_.completion->resolve(Result::accessObserved);
  // No frame resumes into the destroyed coordinator (ASan would tell).
  executor_.runUntilIdle();
}
}  // namespace
}  // namespace norvale
