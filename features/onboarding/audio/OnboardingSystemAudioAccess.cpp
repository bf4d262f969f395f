/*
 * Runs one system audio check from taking ownership at the gate to the end of its cleanup.
 * request() keeps the first failure aside instead of letting it escape, because the session must
 * be retired and the cleanup awaited on success and failure alike. Only then does it choose the
 * outcome: a cleanup error first, then the kept failure, then a late cancellation, and success
 * last. Cancellation and the destructor retire the same session through the gate, which the
 * polling loop notices by isRetired().
 */
#include "features/onboarding/audio/OnboardingSystemAudioAccess.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Cancellation.h"
#include "base/async/Sleep.h"
#include "base/check/ExceptionAs.h"
#include "features/onboarding/audio/OnboardingSystemAudioSession.h"
#include "features/onboarding/audio/OnboardingSystemAudioWitness.h"
#include "features/recording/devices/SystemAudioCleanupOperation.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/NativeSystemAudioHALFailure.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

// Accepts a value of any shape: a non-object, a missing key, a number or an empty string gives
// false instead of a JSON exception.
bool hasUsageDescription(const nlohmann::json& bundleInfo) {
  if (!bundleInfo.is_object()) return false;
  auto found = bundleInfo.find(OnboardingSystemAudioAccess::kUsageDescriptionKey);
  return found != bundleInfo.end() && found->is_string() &&
         !found->get_ref<const std::string&>().empty();
}

// The cleanup step named in a cleanup failure's code, as "（STEP）".
std::string stageText(const std::exception_ptr& cleanup) {
  const auto* failure = exceptionAs<OnboardingAudioPermissionFailure>(cleanup);
  if (failure == nullptr) return {};
  for (std::string_view step :
       {"STOP", "REMOVE_LISTENERS", "DESTROY_IO", "DESTROY_DEVICE", "DESTROY_TAP"}) {
    // "SYSTEM_AUDIO_STOP_FAILED" gives "（STOP）", while "SYSTEM_AUDIO_TAP_FAILED" matches no step
    // and leaves the text empty.
    if (failure->code() == "SYSTEM_AUDIO_" + std::string(step) + "_FAILED")
      return "（" + std::string(step) + "）";
  }
  return {};
}

std::optional<std::int32_t> statusOf(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<OnboardingAudioPermissionFailure>(error))
    return failure->osStatus();
  if (const auto* failure = exceptionAs<NativeSystemAudioHALFailure>(error))
    return failure->status();
  return std::nullopt;
}

Task<void> sleepOnce() {
  co_await sleepFor(ClockKind::continuous, std::chrono::milliseconds(100));
}

}  // namespace

// Keeps only the answer about the usage description, so `bundleInfo` need not outlive the
// constructor.
OnboardingSystemAudioAccess::OnboardingSystemAudioAccess(
    std::shared_ptr<SystemAudioOwnershipGate> gate,
    std::shared_ptr<OnboardingSystemAudioSession> session, const nlohmann::json& bundleInfo,
    Sleep sleep)
    : gate_(std::move(gate)),
      session_(std::move(session)),
      usageDescribed_(hasUsageDescription(bundleInfo)),
      sleep_(std::move(sleep)) {}

// A request that is still polling holds its own references and ends as interrupted when it next
// sees the retired session.
OnboardingSystemAudioAccess::~OnboardingSystemAudioAccess() {
  // The operation is dropped: whoever acquires next waits for it at the gate.
  (void)gate_->retire(session_, NativeSystemStopIntent::stop);
}

OnboardingSystemAudioAccess::Sleep OnboardingSystemAudioAccess::defaultSleep() {
  return sleepOnce;
}

OnboardingAudioPermissionFailure OnboardingSystemAudioAccess::cleanupFailure(
    const std::exception_ptr& cleanup, const std::exception_ptr& original) {
  std::string message = "前回のアプリ音声チェックの終了処理" + stageText(cleanup) +
                        "が完了していません。しばらく待って、もう一度お試しください。まだアクセス確"
                        "認は完了していません。";
  // The cleanup's own status wins. If it has none and the original error carries 40, the result
  // carries 40; with neither, it stays empty.
  std::optional<std::int32_t> status = statusOf(cleanup);
  if (!status) status = statusOf(original);
  return OnboardingAudioPermissionFailure("SYSTEM_AUDIO_CLEANUP_PENDING", std::move(message),
                                          status);
}

Task<OnboardingSystemAudioResult> OnboardingSystemAudioAccess::request(
    std::function<void()> onReadyToTest) {
  if (begun_) throw AudioCaptureFailure(Kind::invalidState);
  // Set before the usage check, so a call refused for the missing description uses the object up
  // too.
  begun_ = true;
  if (!usageDescribed_)
    throw OnboardingAudioPermissionFailure("SYSTEM_AUDIO_USAGE_DESCRIPTION_MISSING",
                                           "アプリ音声の利用説明がアプリに含まれていません。配布元"
                                           "から正しいZunkaを入れ直してください。");

  // The frame keeps its own references: the object may go away meanwhile.
  const auto gate = gate_;
  const auto session = session_;
  const Sleep sleep = sleep_;
  const CancellationToken token = co_await currentCancellation();

  // Cancellation retires the session at once, which also starts the gate's
  // cleanup; the awaits below then end the request.
  CancellationRegistration registration = token.onCancel(
      [gate, session] { (void)gate->retire(session, NativeSystemStopIntent::stop); });

  std::exception_ptr failure;
  try {
    co_await gate->acquire(session);
    token.checkCancellation();
    session->admissionFence();
    co_await session->start();
    gate->activate(*session);
    token.checkCancellation();
    // Comes after start and activate, so the page is not told to play the sound before the capture
    // runs.
    onReadyToTest();
    while (true) {
      // The witness is read before the deadline is tested, so sound noticed on the last look still
      // counts.
      auto witness = session->witness();
      if (witness && witness->activeAndHeard()) break;
      token.checkCancellation();
      if (session->isRetired()) throw AudioCaptureFailure(Kind::interrupted);
      if (session->clock().now() >= session->deadline())
        throw OnboardingAudioPermissionFailure(
            "SYSTEM_AUDIO_ACCESS_UNCONFIRMED",
            "アプリ音声の取得を確認できませんでした。システムの許可を確認し、「テスト音を鳴らす」で"
            "音声を再生して、もう一度お試しください。");
      co_await sleep();
    }
  } catch (...) {
    // Stored, not handled here, because co_await is not allowed inside a catch handler and the
    // cleanup below has to be awaited.
    failure = std::current_exception();
  }

  registration.reset();
  auto operation = gate->retire(session, NativeSystemStopIntent::stop);
  // With no operation there is nothing to wait for: an earlier failure passes through unchanged,
  // and a proof without one is still not reported as a success.
  if (!operation) {
    if (failure) std::rethrow_exception(failure);
    throw cleanupFailure(nullptr, nullptr);
  }
  std::exception_ptr cleanupError;
  try {
    co_await operation->wait(std::nullopt);
  } catch (...) {
    cleanupError = std::current_exception();
  }
  // The kept failure is replaced here and lends at most its platform status.
  if (cleanupError) throw cleanupFailure(cleanupError, failure);
  if (failure) std::rethrow_exception(failure);
  // Catches a cancellation that arrived after the witness had heard sound, so a cancelled task
  // does not return success.
  token.checkCancellation();
  co_return OnboardingSystemAudioResult::accessObserved;
}

}  // namespace norvale
