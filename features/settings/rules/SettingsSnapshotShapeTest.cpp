/*
 * Drives five settings sections through random commands, replies and failures, and checks after
 * every step that each snapshot still has the keys and JSON types of its empty form. All five read
 * the same canAct flag, which the test flips at random. The summary and profile sections also
 * share one list of open requests, so a reply shaped for one can reach the other. Work started in
 * a step runs on a manual executor, which is drained before the snapshots are compared.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "features/session/http/HTTPFailure.h"
#include "features/settings/rules/LaunchAtLoginCoordinator.h"
#include "features/settings/rules/LocalDiagnosticsCoordinator.h"
#include "features/settings/rules/SettingsAudioPermissionsCoordinator.h"
#include "features/settings/rules/SettingsAudioPermissionsHost.h"
#include "features/settings/rules/SettingsProfileCoordinator.h"
#include "features/settings/rules/SettingsProfileFields.h"
#include "features/settings/rules/SettingsServiceCallForTesting.h"
#include "features/settings/rules/SettingsSummaryCoordinator.h"

namespace norvale {
namespace settings_snapshot_shape_test {

using nlohmann::json;

constexpr char kUser[] = "3a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kWorkspace[] = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// The same keys with values of the same JSON types (a list's elements are
// not compared).
::testing::AssertionResult sameShape(const json& a, const json& b) {
  // Equal sizes here, together with the lookup of every key of a in b below, prove that the key
  // sets match in both directions.
  if (!a.is_object() || !b.is_object() || a.size() != b.size())
    return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  for (const auto& [key, value] : a.items()) {
    // This has to come before the lookup, because operator[] on a const json object is undefined
    // for a missing key.
    if (!b.contains(key))
      return ::testing::AssertionFailure() << "no " << key << " in " << b.dump();
    const json& other = b[key];
    // These two keys may be null on either side, whatever type the other side holds.
    const bool nullable = key == "report" || key == "selectedToken";
    // The library stores signed and unsigned integers as different types. A number built from a
    // C++ int is signed while the same number parsed from text is unsigned, so both count as one
    // integer type here.
    const bool sameType = value.type() == other.type() ||
                          (value.is_number_integer() && other.is_number_integer()) ||
                          (nullable && (value.is_null() || other.is_null()));
    if (!sameType) return ::testing::AssertionFailure() << key << ": " << value << " vs " << other;
  }
  return ::testing::AssertionSuccess();
}

// A login item whose state the test sets; changes succeed at once.
class ReadingLoginHost final : public LaunchAtLoginHost {
 public:
  // Both arguments are kept as references, so the host sees every later change to the test's
  // locals. Those locals must be declared before the coordinator that owns the host.
  ReadingLoginHost(const LoginItemState& state, const bool& canAct)
      : state_(state), canAct_(canAct) {}

  LoginItemState read() override { return state_; }
  // The requested value is ignored: the state read afterwards is still the one the test last set.
  Task<void> change(bool) override { co_return; }
  void openSettings() override {}
  bool canRegister() override { return true; }
  bool canAct() override { return canAct_; }

 private:
  const LoginItemState& state_;
  const bool& canAct_;
};

// A microphone permission that reads as denied while the screen the test
// holds open wants it.
class DeniedPermissionsHost final : public SettingsAudioPermissionsHost {
 public:
  explicit DeniedPermissionsHost(const bool& canAct) : canAct_(canAct) {}

  bool canAct() override { return canAct_; }
  std::int64_t contextEpoch() override { return 1; }
  MicrophoneAuthorizationStatus readMicrophone() override {
    return MicrophoneAuthorizationStatus::denied;
  }
  void audioPermissionsChanged() override {}

 private:
  const bool& canAct_;
};

// Random runs of commands, replies and failures: after every step each
// section's snapshot keeps the keys and types of its empty form.
TEST(SettingsSnapshots, KeepTheirKeysAndTypesThroughAnyRun) {
  // The standard fixes the output of mt19937 for a given seed, so the same sequence of steps comes
  // back on each execution and a failure can be repeated.
  std::mt19937 random(20261218);
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    ManualExecutor executor;
    // Declared before the coordinators so that it is destroyed after them: the recording calls
    // keep a pointer to it.
    std::vector<SentSettingsRequest> sent;
    bool canAct = true;
    SettingsSummaryCoordinator summary(executor, kWorkspace, recordingSettingsCallForTesting(&sent),
                                       [&] { return canAct; });
    SettingsProfileCoordinator profile(executor, *crypto::UUID::parse(kUser),
                                       recordingSettingsCallForTesting(&sent),
                                       [&] { return canAct; });
    LoginItemState state = LoginItemState::notRegistered;
    LaunchAtLoginCoordinator login(executor, std::make_unique<ReadingLoginHost>(state, canAct));
    LocalDiagnosticsCoordinator diagnostics(
        [&] { return canAct; },
        [] {
          return LocalDiagnosticReport("1.0", "1", {12, 0, 0}, "READY", "active", "IDLE", "IDLE");
        },
        [&](const LocalDiagnosticReport&) {
          // About half of the saves fail. The draw comes from the same generator as the steps, so
          // adding or removing one changes everything that follows.
          if (random() % 2) throw std::runtime_error("disk full");
        });
    SettingsAudioPermissionsCoordinator permissions(
        std::make_unique<DeniedPermissionsHost>(canAct));
    // A model catalogue, a summary preference, a profile and an object with an unknown key. Any of
    // them may answer any request, so the sections often have to refuse a reply of the wrong kind.
    const json replies[] = {
        {{"models", json::array({{{"id", "a"},
                                  {"label", "A"},
                                  {"provider", "p"},
                                  {"available", true},
                                  {"unavailable_reason", nullptr},
                                  {"catalog_revision", 1}}})},
         {"default_model_id", "a"}},
        {{"workspace_id", kWorkspace}, {"model_id", "a"}, {"version", 2}, {"profile_revision", 1}},
        {{"user_id", kUser},
         {"version", 1},
         {"display_name", "名前"},
         {"display_email", nullptr},
         {"job_title", nullptr},
         {"company_name", "会社"},
         {"linkedin_username", nullptr},
         {"company_description", nullptr}},
        {{"unexpected", true}},
    };
    const auto fields = *SettingsProfileFields::make({{"displayName", "名前"},
                                                      {"jobTitle", "x"},
                                                      {"companyName", ""},
                                                      {"linkedinUsername", ""},
                                                      {"companyDescription", ""}},
                                                     SettingsProfileFields::EmptyName::refused);
    // 40 runs of 30 steps with five comparisons a step make 6000 shape checks.
    for (int step = 0; step < 30; ++step) {
      switch (random() % 12) {
        case 0:
          summary.load();
          break;
        case 1:
          // No reply lists "b", so in a loaded, idle section it leads to the notice asking for an
          // available model, while "a" is then already the stored choice.
          summary.set(random() % 2 ? "a" : "b");
          break;
        case 2:
          profile.load();
          break;
        case 3:
          profile.save(fields);
          break;
        case 4:
          login.set(random() % 2);
          break;
        case 5:
          // The draw gives 0 to 4 and is cast straight to the enum, so a state numbered above 4
          // would not be tried here.
          state = static_cast<LoginItemState>(random() % 5);
          login.refresh();
          break;
        case 6:
          diagnostics.prepare();
          diagnostics.save();
          break;
        case 7:
          diagnostics.cancel();
          permissions.check();
          break;
        case 8:
          // Only the oldest open request is answered, and the others stay open while further
          // commands arrive. Requests rejected by a cancelled task count as completed and are
          // skipped.
          for (SentSettingsRequest& request : sent)
            if (!request.completion.isCompleted()) {
              request.completion.resolve(replies[random() % 4]);
              break;
            }
          break;
        case 9:
          for (SentSettingsRequest& request : sent)
            if (!request.completion.isCompleted()) {
              // The summary section has one sentence for 409 and another for other statuses, so
              // both message paths are taken.
              request.completion.reject(
                  std::make_exception_ptr(HTTPFailure(random() % 2 ? 409 : 500)));
              break;
            }
          break;
        case 10:
          // The flag turns false for one draw in eight and may turn true again later. A summary
          // section that closed in between stays closed, so its emptied snapshot is checked for
          // the rest of the run.
          canAct = random() % 8 != 0;
          break;
        default:
          break;
      }
      // Lets replies and new tasks reach the snapshots first; without it the checks would see only
      // what the commands changed synchronously.
      executor.runUntilIdle();
      EXPECT_TRUE(sameShape(SettingsSummaryCoordinator::empty(), summary.snapshot()));
      EXPECT_TRUE(sameShape(SettingsProfileCoordinator::empty(), profile.snapshot()));
      EXPECT_TRUE(sameShape(LaunchAtLoginCoordinator::empty(), login.snapshot()));
      EXPECT_TRUE(sameShape(LocalDiagnosticsCoordinator::empty(), diagnostics.snapshot()));
      EXPECT_TRUE(sameShape(SettingsAudioPermissionsCoordinator::empty(), permissions.snapshot()));
    }
  }
}

}  // namespace settings_snapshot_shape_test
}  // namespace norvale
