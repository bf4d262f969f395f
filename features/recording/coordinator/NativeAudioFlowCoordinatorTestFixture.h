#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/FakeAudioDeviceHostForTesting.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/FakeRecordingAdmissionForTesting.h"
#include "features/recording/coordinator/FakeRecordingNoteForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/panel/rules/AudioPanelState.h"
#include "features/session/client/APIClient.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/preferences/MemoryUserDefaults.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/BinaryRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PlaybackRoutes.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale::coordinator_test_fixture {

inline constexpr std::uint64_t kFixtureSecond = 1'000'000'000;

// The lease clock and every sleep of the coordinator, moved by the test.
class VirtualClock {
 public:
  std::uint64_t now = 5'000 * kFixtureSecond;

  Task<void> sleep(std::uint64_t ns) {
    const std::uint64_t due = now + ns;
    co_await CompletionAwaiter<void>([this, due](Completion<void> done, const TaskContext&) {
      sleepers_.push_back({due, done});
      return std::function<void()>(
          [done] { done.reject(std::make_exception_ptr(CancellationError())); });
    });
  }
  // Moves the clock on and wakes every sleeper that became due.
  void advance(std::uint64_t ns) {
    now += ns;
    wakeDue();
  }
  // The earliest instant a sleeper waits for.
  std::optional<std::uint64_t> nextDue() const {
    std::optional<std::uint64_t> due;
    for (const Sleeper& sleeper : sleepers_) {
      if (!sleeper.done.isCompleted() && (!due || sleeper.due < *due)) due = sleeper.due;
    }
    return due;
  }
  void wakeDue() {
    std::vector<Sleeper> waiting;
    for (Sleeper& sleeper : sleepers_) {
      if (sleeper.done.isCompleted()) continue;
      if (sleeper.due <= now) {
        sleeper.done.resolve();
      } else {
        waiting.push_back(sleeper);
      }
    }
    sleepers_ = std::move(waiting);
  }
  // Whether a sleep is waiting (a cancelled one is not).
  bool anySleeper() { return nextDue().has_value(); }
  // Moves to the earliest due time and wakes every sleeper due by then.
  void wakeNext() {
    const std::optional<std::uint64_t> due = nextDue();
    if (!due) return;
    now = std::max(now, *due);
    wakeDue();
  }

 private:
  struct Sleeper {
    std::uint64_t due;
    Completion<void> done;
  };
  std::vector<Sleeper> sleepers_;
};

// Who the coordinator records for.
struct FixtureAccount {
  std::string user = "5b0e7c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
  std::string workspace = "c0ffee00-1234-4abc-9def-0123456789ab";
  std::string access = "access-of-user";
  std::string refresh = "refresh-of-user";
};

// The coordinator as the application drives it: a real session client over
// libsoup on a private main context iterated by the test, against the service
// double on its own thread (session and meeting routes; a case installs the
// rest), a fake capture driver and a virtual clock.
class CoordinatorFixture : public ::testing::Test {
 public:
  explicit CoordinatorFixture(FixtureAccount account = {}) : account_(std::move(account)) {
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    meetings_ = servicedouble::installMeetingRoutes(double_.service(), accounts_);
    accounts_->addAccessToken(account_.access, account_.user);
    client_ = std::make_shared<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = account_.user,
                              .access = account_.access,
                              .refresh = account_.refresh,
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(executor_), nullptr, nullptr},
        executor_);
  }
  ~CoordinatorFixture() override {
    coordinator_.reset();
    client_->close();
    client_.reset();
    loop_.drain(100);
  }

  // The meeting's transcript and recorded audio (the double lists one tone
  // asset a meeting), both read back when a recording ends.
  std::shared_ptr<servicedouble::TranscriptStore> installEndedRecordingRoutes() {
    auto transcripts = servicedouble::installTranscriptRoutes(double_.service(), accounts_);
    servicedouble::installPlaybackRoutes(double_.service(), accounts_,
                                         servicedouble::installBinaryRoutes(double_.service()),
                                         transcripts);
    return transcripts;
  }
  std::string addMeeting() {
    return meetings_->addMeeting(account_.workspace, account_.user, "定例ミーティング");
  }
  // What every coordinator of a case shares: the service, the meeting and the
  // account, a user who may act and apply, the fake capture, the preferences
  // and the main context.
  NativeAudioFlowCoordinator::Environment environment() {
    NativeAudioFlowCoordinator::Environment environment;
    environment.api = std::make_shared<APIClientAudioFlowAPI>(client_);
    environment.meetingID = meeting_;
    environment.workspaceID = account_.workspace;
    environment.actorID = account_.user;
    environment.admission = admission_;
    environment.capture = &capture_;
    environment.userDefaults = &defaults_;
    environment.executor = &executor_;
    return environment;
  }
  static void grantEverything(NativeAudioFlowCoordinator::Environment& environment) {
    environment.initialAccess.transcript = environment.initialAccess.playback =
        environment.initialAccess.raw = environment.initialAccess.edit =
            environment.initialAccess.editTranscript = environment.initialAccess.manage = true;
  }
  // Every clock and sleep of the coordinator on `clock_`; the capture host
  // clock runs `hostOffset` ahead of the lease clock.
  void useVirtualTime(NativeAudioFlowCoordinator::Environment& environment,
                      std::uint64_t hostOffset = 123) {
    environment.nowNS = [this, hostOffset] { return clock_.now + hostOffset; };
    environment.leaseNowNS = [this] { return clock_.now; };
    environment.nowDate = [this] { return static_cast<double>(clock_.now) / kFixtureSecond; };
    environment.spoolNow = [this] { return static_cast<double>(clock_.now) / kFixtureSecond; };
    environment.sleep = [this](std::uint64_t ns) { return clock_.sleep(ns); };
  }
  // Every state the coordinator publishes must be one the panel accepts.
  void keepValidPublications() {
    installNote().published = [this](const nlohmann::json& state) {
      EXPECT_NO_THROW(validateAudioPanelState(state)) << state.dump();
      published_.push_back(state);
    };
  }

  bool waitFor(const std::function<bool()>& done) {
    return loop_.iterateUntil(done, std::chrono::seconds(10));
  }
  // A fake note for the coordinator, which keeps it; `note_` points to it.
  testing::FakeRecordingNote& installNote() {
    auto note = std::make_unique<testing::FakeRecordingNote>();
    note_ = note.get();
    coordinator_->setNoteHost(std::move(note));
    return *note_;
  }
  void command(const std::string& action, nlohmann::json payload = nlohmann::json::object()) {
    coordinator_->handle(coordinator_->epoch(), action, payload);
  }

  FixtureAccount account_;
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::MeetingStore> meetings_;
  std::shared_ptr<APIClient> client_;
  std::string meeting_;
  testing::FakeAudioFlowCapture capture_;
  testing::FakeAudioDeviceHost devices_;
  const std::shared_ptr<testing::FakeRecordingAdmission> admission_ =
      std::make_shared<testing::FakeRecordingAdmission>();
  MemoryUserDefaults defaults_;
  VirtualClock clock_;
  std::vector<nlohmann::json> published_;
  std::unique_ptr<NativeAudioFlowCoordinator> coordinator_;
  testing::FakeRecordingNote* note_ = nullptr;  // the coordinator's, once installed
  TaskScope scope_{executor_};
};

}  // namespace norvale::coordinator_test_fixture
