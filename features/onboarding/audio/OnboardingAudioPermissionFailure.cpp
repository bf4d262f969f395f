/*
 * Turns whatever ended a system-audio check into one failure value with a code and a sentence for
 * the user. The error's type is tried from the most specific down, and capture failures are then
 * sorted by kind in a single switch.
 */
#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"

#include <utility>

#include "base/check/ExceptionAs.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

OnboardingAudioPermissionFailure::OnboardingAudioPermissionFailure(
    std::string code, std::string message, std::optional<std::int32_t> osStatus)
    : code_(std::move(code)), message_(std::move(message)), osStatus_(osStatus) {}

namespace {

OnboardingAudioPermissionFailure fromCaptureFailure(const AudioCaptureFailure& failure) {
  switch (failure.kind()) {
    case AudioCaptureFailure::Kind::invalidPCM:
      return {"SYSTEM_AUDIO_FORMAT_INVALID",
              "アプリ音声の入力形式を確認できませんでした。PCの音声出力を確認し、もう一度お試しくだ"
              "さい。"};
    case AudioCaptureFailure::Kind::systemCleanupPending:
      return {"SYSTEM_AUDIO_CLEANUP_PENDING",
              "前回のアプリ音声チェックの終了処理が完了していません。しばらく待って、もう一度お試し"
              "ください。"};
    case AudioCaptureFailure::Kind::systemCaptureBusy:
      return {"SYSTEM_AUDIO_CAPTURE_BUSY",
              "別の録音または音声チェックがアプリ音声を使用しています。終了してから、もう一度お試し"
              "ください。"};
    case AudioCaptureFailure::Kind::interrupted:
      return {"SYSTEM_AUDIO_CHECK_INTERRUPTED",
              "アプリ音声チェックが中断されました。音声出力とシステムの許可を確認し、もう一度お試し"
              "ください。"};
    // Takes systemCaptureFailed and kinds without a case, such as staleEpoch. A kind added later
    // gets the generic code until it has its own case.
    default:
      break;
  }
  return {"SYSTEM_AUDIO_PERMISSION_CHECK_FAILED",
          "アプリ音声へのアクセスを確認できませんでした。システムの許可と音声出力を確認し、もう一度"
          "お試しください。"};
}

}  // namespace

OnboardingAudioPermissionFailure OnboardingAudioPermissionFailure::system(
    const std::exception_ptr& error) {
  // Must come first: only this copy keeps a raw platform status, since the failures built in the
  // switch carry none.
  if (const auto* failure = exceptionAs<OnboardingAudioPermissionFailure>(error)) return *failure;
  if (const auto* failure = exceptionAs<AudioCaptureFailure>(error))
    return fromCaptureFailure(*failure);
  // Foreign exceptions and a null pointer borrow this kind, so the generic code and sentence are
  // written just once.
  return fromCaptureFailure(AudioCaptureFailure(AudioCaptureFailure::Kind::systemCaptureFailed));
}

}  // namespace norvale
