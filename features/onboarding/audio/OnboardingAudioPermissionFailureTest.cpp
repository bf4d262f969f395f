/*
 * Pins down how system-audio errors become onboarding failures and how setup steps convert to and
 * from their raw strings. The mapping runs as a table through one loop, followed by a separate
 * case for a failure that must pass through unchanged. No executor or fake is needed, since these
 * are plain value conversions.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "features/onboarding/audio/OnboardingAudioStep.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

TEST(OnboardingAudioPermissionFailure, SystemMapsEachErrorToItsCode) {
  struct Case {
    std::exception_ptr error;
    const char* code;
  };
  // The first four rows have their own codes; the rest must share the generic one. The row with 42
  // throws something that is not a std::exception, and the null row stands for no error at all.
  const Case cases[] = {
      {std::make_exception_ptr(AudioCaptureFailure(Kind::invalidPCM)),
       "SYSTEM_AUDIO_FORMAT_INVALID"},
      {std::make_exception_ptr(AudioCaptureFailure(Kind::systemCleanupPending)),
       "SYSTEM_AUDIO_CLEANUP_PENDING"},
      {std::make_exception_ptr(AudioCaptureFailure(Kind::systemCaptureBusy)),
       "SYSTEM_AUDIO_CAPTURE_BUSY"},
      {std::make_exception_ptr(AudioCaptureFailure(Kind::interrupted)),
       "SYSTEM_AUDIO_CHECK_INTERRUPTED"},
      {std::make_exception_ptr(AudioCaptureFailure(Kind::systemCaptureFailed)),
       "SYSTEM_AUDIO_PERMISSION_CHECK_FAILED"},
      {std::make_exception_ptr(AudioCaptureFailure(Kind::staleEpoch)),
       "SYSTEM_AUDIO_PERMISSION_CHECK_FAILED"},
      {std::make_exception_ptr(std::runtime_error("x")), "SYSTEM_AUDIO_PERMISSION_CHECK_FAILED"},
      {std::make_exception_ptr(42), "SYSTEM_AUDIO_PERMISSION_CHECK_FAILED"},
      {nullptr, "SYSTEM_AUDIO_PERMISSION_CHECK_FAILED"},
  };
  for (const auto& c : cases) {
    const auto failure = OnboardingAudioPermissionFailure::system(c.error);
    EXPECT_EQ(failure.code(), c.code);
    EXPECT_FALSE(failure.message().empty()) << c.code;
    EXPECT_FALSE(failure.osStatus().has_value()) << c.code;
  }
}

TEST(OnboardingAudioPermissionFailure, SystemKeepsAnOnboardingFailureWithItsStatus) {
  // This code is not one the mapping produces, so finding it afterwards shows that the failure was
  // copied and not rebuilt. The status of -50 would be lost in a rebuild.
  const OnboardingAudioPermissionFailure original("SYSTEM_AUDIO_TAP_FAILED", "m", -50);
  const auto kept = OnboardingAudioPermissionFailure::system(std::make_exception_ptr(original));
  EXPECT_EQ(kept, original);
  EXPECT_EQ(kept.osStatus(), -50);
}

TEST(OnboardingAudioStep, RawValuesRoundTripAndRefuseOthers) {
  EXPECT_EQ(rawValue(OnboardingAudioStep::microphone), "MICROPHONE");
  EXPECT_EQ(rawValue(OnboardingAudioStep::systemAudio), "SYSTEM_AUDIO");
  EXPECT_EQ(onboardingAudioStepFromRawValue("SYSTEM_AUDIO"), OnboardingAudioStep::systemAudio);
  EXPECT_EQ(onboardingAudioStepFromRawValue("MICROPHONE"), OnboardingAudioStep::microphone);
  // Matching is case-sensitive: the lower-case spelling of a valid value gives no step.
  EXPECT_FALSE(onboardingAudioStepFromRawValue("microphone").has_value());
  EXPECT_FALSE(onboardingAudioStepFromRawValue("").has_value());
}

}  // namespace
}  // namespace norvale
