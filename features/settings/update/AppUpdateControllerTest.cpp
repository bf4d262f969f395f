/*
 * Exercises the controller alone, with a counting updater in place of a real one and an executor
 * whose time the test moves by hand. The fixture's factory records each updater it makes and the
 * delegate it was given, so a test can act from both sides: call the controller and read the
 * counters, or call the delegate as an updater would. Tests steer the outcome by flipping
 * recording_ and the updater's flags between calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/settings/update/AppUpdateController.h"
#include "features/settings/update/Updater.h"

namespace norvale {
namespace app_update_controller_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kFeedURL[] = "https://updates.example.jp/updates/feed.json";

// Counts what the controller asks of it.
class CountingUpdater : public Updater {
 public:
  void start() override { started = true; }
  // Mirrors the real updater's rule: no check before start() and none while another runs.
  // checkForUpdates() does not set busy, so a test sets it to stand for a check in progress.
  bool canCheckForUpdates() const override { return started && !busy; }
  void checkForUpdates() override { userChecks += 1; }
  void checkForUpdatesInBackground() override { backgroundChecks += 1; }
  bool automaticallyChecksForUpdates() const override { return automatic; }
  bool sessionInProgress() const override { return busy; }

  bool started = false;
  bool busy = false;
  bool automatic = false;
  int userChecks = 0;
  int backgroundChecks = 0;
};

class AppUpdateControllerTest : public ::testing::Test {
 protected:
  // The recording callback reads the fixture's field at each call, so a change to recording_ takes
  // effect on a controller that already exists.
  std::unique_ptr<AppUpdateController> make(const json& info) {
    return AppUpdateController::make(
        info, [this] { return recording_; }, executor_,
        [this](UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
          made_ += 1;
          delegate_ = &delegate;
          auto updater = std::make_unique<CountingUpdater>();
          // Only observed here: the controller owns the updater, and the pointer dangles once the
          // controller is destroyed.
          updater_ = updater.get();
          return updater;
        });
  }
  static json bundle() {
    return {{"NorvaleUpdateFeedURL", kFeedURL}, {"NorvaleUpdateRequireSignedFeed", true}};
  }

  ManualExecutor executor_;
  bool recording_ = false;
  int made_ = 0;
  UpdaterDelegate* delegate_ = nullptr;
  CountingUpdater* updater_ = nullptr;
};

TEST_F(AppUpdateControllerTest, ExistsOnlyForASignedFeedAtAURL) {
  struct Case {
    const char* name;
    const char* key;
    json value;  // null: the entry is removed
    bool made;
  };
  // Each case changes one entry of a valid bundle, so a refusal can only come from that entry.
  const std::vector<Case> cases{
      {"both set", "NorvaleUpdateRequireSignedFeed", true, true},
      {"signing off", "NorvaleUpdateRequireSignedFeed", false, false},
      {"signing as text", "NorvaleUpdateRequireSignedFeed", "true", false},
      {"signing as 1", "NorvaleUpdateRequireSignedFeed", 1, false},
      {"no signing entry", "NorvaleUpdateRequireSignedFeed", nullptr, false},
      {"no feed", "NorvaleUpdateFeedURL", nullptr, false},
      {"feed not a URL", "NorvaleUpdateFeedURL", "updates/feed.json", false},
      {"feed as number", "NorvaleUpdateFeedURL", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json info = bundle();
    // Removing the key tests an absent entry, which storing a null under it would not.
    if (c.value.is_null())
      info.erase(c.key);
    else
      info[c.key] = c.value;
    EXPECT_EQ(make(info) != nullptr, c.made);
  }
  EXPECT_EQ(made_, 0) << "the updater is made on first use only";
}

TEST_F(AppUpdateControllerTest, TheMenuItemIsOffAndDoesNothingWhileRecording) {
  auto controller = make(bundle());
  ASSERT_TRUE(controller);
  // This call already makes the updater, which then says no because it is not started;
  // startUpdater() below reuses it, so made_ is 1 and stays 1.
  EXPECT_FALSE(controller->validateMenuItem()) << "not started";
  controller->startUpdater();
  EXPECT_EQ(made_, 1);
  EXPECT_TRUE(controller->validateMenuItem());
  controller->checkForUpdates();
  EXPECT_EQ(updater_->userChecks, 1);

  recording_ = true;
  EXPECT_FALSE(controller->validateMenuItem());
  controller->checkForUpdates();
  EXPECT_EQ(updater_->userChecks, 1);

  recording_ = false;
  // Recording is off again, so the refusal below comes from the busy updater alone.
  updater_->busy = true;
  EXPECT_FALSE(controller->validateMenuItem());
  controller->checkForUpdates();
  EXPECT_EQ(updater_->userChecks, 1) << "a check in progress";
  EXPECT_EQ(made_, 1);
}

TEST_F(AppUpdateControllerTest, BackgroundChecksOnlyWhenAutomaticAndIdle) {
  auto controller = make(bundle());
  controller->startUpdater();
  controller->checkInBackgroundIfDue();
  EXPECT_EQ(updater_->backgroundChecks, 0);
  // Automatic but busy must still give no check; only after busy is cleared does the count go from
  // 0 to 1, even with recording on.
  updater_->automatic = true;
  updater_->busy = true;
  controller->checkInBackgroundIfDue();
  EXPECT_EQ(updater_->backgroundChecks, 0);
  updater_->busy = false;
  recording_ = true;
  controller->checkInBackgroundIfDue();
  EXPECT_EQ(updater_->backgroundChecks, 1) << "the updater's own checks are not held back";
}

TEST_F(AppUpdateControllerTest, AsTheDelegateItJudgesItemsAndHoldsTheRelaunch) {
  auto controller = make(bundle());
  controller->startUpdater();
  ASSERT_EQ(delegate_, controller.get());
  // Same scheme, host and folder as the feed, and a file name built from version 1.4.2 and build
  // 210. The next item differs only in its port, 8443, and is turned down.
  EXPECT_TRUE(delegate_->shouldProceedWithUpdate(
      {"1.4.2", "210", false, "application",
       "https://updates.example.jp/updates/Zunka-1.4.2-210.zip"}));
  EXPECT_FALSE(delegate_->shouldProceedWithUpdate(
      {"1.4.2", "210", false, "application",
       "https://updates.example.jp:8443/updates/Zunka-1.4.2-210.zip"}));

  int relaunches = 0;
  // False leaves the relaunch to the caller and the callback is dropped. The final count of 1
  // therefore comes from the second, postponed callback alone.
  EXPECT_FALSE(delegate_->shouldPostponeRelaunch([&] { relaunches += 1; }));
  recording_ = true;
  EXPECT_TRUE(delegate_->shouldPostponeRelaunch([&] { relaunches += 1; }));
  executor_.runUntilIdle();
  // Three seconds pass while recording is still on and nothing may fire; one more second after it
  // ends is enough for the held relaunch to run.
  executor_.advance(3s);
  EXPECT_EQ(relaunches, 0);
  recording_ = false;
  executor_.advance(1s);
  EXPECT_EQ(relaunches, 1);
}

}  // namespace app_update_controller_test
}  // namespace norvale
