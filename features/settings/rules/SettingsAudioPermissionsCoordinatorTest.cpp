/*
 * Drives the coordinator through a host whose answers are plain fields of the test's section.
 * Hooks run in the middle of a host call, which lets a test move the epoch, withdraw permission,
 * close or reenter at the moment that matters. The read and change counters then show whether a
 * call got through.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "features/settings/rules/SettingsAudioPermissionsCoordinator.h"
#include "features/settings/rules/SettingsAudioPermissionsHost.h"

namespace norvale {
namespace audio_permissions_test {

using nlohmann::json;
using Coordinator = SettingsAudioPermissionsCoordinator;
using Status = MicrophoneAuthorizationStatus;

// The coordinator with the owner's state it reads, all in the test's hands.
struct Section {
  // The screen's side, reading and counting on the section's fields.
  class Host final : public SettingsAudioPermissionsHost {
   public:
    explicit Host(Section& section) : section_(section) {}
    bool canAct() override { return section_.canAct; }
    std::int64_t contextEpoch() override { return section_.epoch; }
    MicrophoneAuthorizationStatus readMicrophone() override {
      // Counted before the hook runs, so a nested read would show in the count as well.
      section_.reads += 1;
      if (section_.duringRead) section_.duringRead();
      return section_.status;
    }
    // A hook replaces the counting, so one that wants the change counted has to do it itself.
    void audioPermissionsChanged() override {
      if (section_.onChange)
        section_.onChange();
      else
        section_.changes += 1;
    }

   private:
    Section& section_;
  };

  Section() : coordinator(std::make_unique<Host>(*this)) {}

  bool canAct = true;
  std::int64_t epoch = 3;
  Status status = Status::notDetermined;
  std::function<void()> duringRead;
  // Unset: a change is counted.
  std::function<void()> onChange;
  int reads = 0;
  int changes = 0;
  // Declared last, so the fields its host refers to are initialised before it and destroyed after
  // it.
  Coordinator coordinator;
};

// Inheriting the section lets the tests use its fields by their bare names.
class AudioPermissions : public ::testing::Test, public Section {};

TEST_F(AudioPermissions, EachStatusShowsItsNameAndSystemAudioIsCheckedOnStart) {
  EXPECT_EQ(coordinator.snapshot(), Coordinator::empty());
  EXPECT_EQ(coordinator.snapshot()["systemAudio"], "CHECK_ON_START");
  // The value 7 matches no enumerator and stands for a status the switch does not know.
  const std::vector<std::pair<Status, const char*>> cases{
      {Status::notDetermined, "NOT_DETERMINED"},
      {Status::restricted, "RESTRICTED"},
      {Status::denied, "DENIED"},
      {Status::authorized, "AUTHORIZED"},
      {static_cast<Status>(7), "UNKNOWN"},
  };
  for (const auto& [given, shown] : cases) {
    SCOPED_TRACE(shown);
    status = given;
    coordinator.check();
    EXPECT_EQ(coordinator.snapshot(),
              (json{{"checked", true}, {"microphone", shown}, {"systemAudio", "CHECK_ON_START"}}));
  }
  // One notice for each of the five checks, which also shows that a finished check does not block
  // the next.
  EXPECT_EQ(changes, 5);
}

TEST_F(AudioPermissions, AnInconsistencyAroundTheReadClosesInsteadOfPublishing) {
  struct Case {
    const char* name;
    std::function<void(Section&)> duringRead;
  };
  const std::vector<Case> cases{
      {"the context epoch moved", [](Section& t) { t.epoch += 1; }},
      {"settings closed", [](Section& t) { t.canAct = false; }},
      {"closed from inside", [](Section& t) { t.coordinator.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Closing is final, so each case needs a section of its own.
    Section fresh;
    fresh.status = Status::authorized;
    fresh.duringRead = [&] { c.duringRead(fresh); };
    fresh.coordinator.check();
    EXPECT_TRUE(fresh.coordinator.closed());
    EXPECT_EQ(fresh.changes, 0);
    // With permission restored and the hook gone, only the closed state can stop the second check,
    // so reads stays at 1.
    fresh.canAct = true;
    fresh.duringRead = nullptr;
    fresh.coordinator.check();
    EXPECT_EQ(fresh.reads, 1) << "closed for good";
    EXPECT_EQ(fresh.coordinator.snapshot(), Coordinator::empty());
  }
}

TEST_F(AudioPermissions, OneCheckAtATimeAndNoneAfterCanActTurnsFalse) {
  // The nested check meets the reading flag and returns, so one read is counted and the outer
  // check still completes.
  duringRead = [this] { coordinator.check(); };
  coordinator.check();
  EXPECT_EQ(reads, 1);
  duringRead = nullptr;
  coordinator.check();
  EXPECT_EQ(reads, 2);
  canAct = false;
  // The snapshot itself closes the coordinator here; no check runs in between.
  EXPECT_EQ(coordinator.snapshot(), Coordinator::empty());
  EXPECT_TRUE(coordinator.closed());
  canAct = true;
  coordinator.check();
  EXPECT_EQ(reads, 2);
}

TEST_F(AudioPermissions, ACheckThatReentersFromOnChangeIsIgnored) {
  // The notice arrives while the check is still marked as running. Without that mark, each nested
  // check would send another notice and never end.
  onChange = [this] {
    changes += 1;
    coordinator.check();
  };
  coordinator.check();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(changes, 1);
}

}  // namespace audio_permissions_test
}  // namespace norvale
