/*
 * Checks which failures local retention takes as the end of the spool and which it leaves to its
 * caller. A recording stub keeps the status line and counts publishes, and five errors go one by
 * one through deferLocalRetention() on freshly built objects. The retention task is never started,
 * so what the checks see comes from that one call and the suffix read after it.
 */
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/LocalRetention.h"
#include "features/recording/coordinator/LocalRetentionHost.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorRetentionState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

// A recording that keeps the status line and counts what it was told.
class RetainingRecording final : public LocalRetentionHost {
 public:
  // The untaken cases expect this very text back, so it has to stay equal to the fallback in the
  // status check below.
  std::string status = "録音中です。";
  int published = 0;
  std::vector<std::exception_ptr> failures;

  // Always current, and fence() never throws, so no case can end early for an epoch reason; the
  // stale task is tested purely as an error value.
  bool current(std::int64_t) const override { return true; }
  void fence(std::int64_t, const CancellationToken&) const override {}
  std::optional<crypto::UUID> captureRun() const override { return std::nullopt; }
  std::int64_t captureGeneration() const override { return 0; }
  std::uint64_t originNS() const override { return 0; }
  void cleanUploadedChunk(std::uint64_t) override {}
  void setStatus(std::string line) override { status = std::move(line); }
  void publish() override { ++published; }
  void retentionFailed(std::exception_ptr error, std::int64_t,
                       std::optional<crypto::UUID>) override {
    // Collects what would reach the host from a failed task. deferLocalRetention() only answers
    // false for a foreign error, so this has to stay empty in the untaken cases too.
    failures.push_back(std::move(error));
  }
  // Finishes without waiting, so no clock has to be driven.
  Task<void> sleepNS(std::uint64_t) override { co_return; }
  std::uint64_t nowNS() const override { return 0; }
  std::uint64_t leaseNowNS() const override { return 0; }
};

// A spool that fails or is full ends local retention and says so, while
// the recording goes on; any other failure is not the spool's to take.
TEST(LocalRetention, OnlyASpoolFailureEndsLocalRetention) {
  const std::string goesOn =
      "録音と文字起こしは継続しています。これ以降は音声を保存できない場合があります。";
  struct Case {
    const char* name;
    std::exception_ptr error;
    // Carries both expectations: a value means the call returns true and shows this line, nullopt
    // means it returns false and changes nothing.
    std::optional<std::string> status;  // none: not taken
  };
  const std::vector<Case> cases = {
      {"a failed spool", std::make_exception_ptr(AudioCaptureFailure(Kind::spoolFailure)),
       "端末への音声保存を完了できませんでした。" + goesOn +
           "（確認コード: recording.spoolFailure）"},
      {"a full spool", std::make_exception_ptr(AudioCaptureFailure(Kind::spoolCapacity)),
       "端末の未送信音声が保存上限に達しました。" + goesOn +
           "（確認コード: recording.spoolCapacity）"},
      {"a stale task", std::make_exception_ptr(AudioCaptureFailure(Kind::staleEpoch)),
       std::nullopt},
      {"a capture failure", std::make_exception_ptr(AudioCaptureFailure(Kind::invalidState)),
       std::nullopt},
      {"another failure", std::make_exception_ptr(std::runtime_error("disk")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because a taken failure sets localRetentionUnavailable and would
    // otherwise colour the next one. LocalRetention keeps references to the state, stream,
    // recording and scope, so they are declared before it and destroyed after it.
    ManualExecutor executor;
    testing::FakeAudioFlowCapture capture;
    RetainingRecording recording;
    NativeAudioFlowCoordinatorRetentionState state;
    NativeAudioFlowCoordinatorStreamState stream;
    TaskScope scope(executor);
    LocalRetention retention(LocalRetention::Environment{&capture}, state, stream, recording,
                             scope);

    EXPECT_EQ(retention.deferLocalRetention(c.error), c.status.has_value());
    EXPECT_EQ(state.localRetentionUnavailable, c.status.has_value());
    EXPECT_EQ(recording.status, c.status.value_or("録音中です。"));
    // One publish for a taken failure, so the panel shows the new line; none when nothing changed.
    EXPECT_EQ(recording.published, c.status ? 1 : 0);
    EXPECT_EQ(retention.spoolStatusSuffix(), c.status ? "端末への音声保存は一部未完了です。" : "");
    EXPECT_TRUE(recording.failures.empty());
  }
}

}  // namespace
}  // namespace norvale
