#include "features/onboarding/audio/OnboardingAudioActions.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/async/Completion.h"
#include "base/check/Verify.h"
#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "features/onboarding/audio/OnboardingSystemAudioAccess.h"
#include "features/onboarding/audio/OnboardingSystemAudioSession.h"
#include "features/onboarding/audio/OnboardingTestSound.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using Result = OnboardingSystemAudioResult;

constexpr char kMicrophoneUsageDescriptionKey[] = "NSMicrophoneUsageDescription";

// The access check that runs, shared by the system-audio request and the
// test sound; its session is what plays the sound.
struct SystemCheckHolder {
  std::shared_ptr<OnboardingSystemAudioAccess> current;
  std::shared_ptr<OnboardingSystemAudioSession> session;
};

struct Shared {
  OnboardingAudioPlatform platform;
  SystemCheckHolder holder;
};

bool declares(const nlohmann::json& bundleInfo, const char* key) {
  if (!bundleInfo.is_object()) return false;
  auto found = bundleInfo.find(key);
  return found != bundleInfo.end() && found->is_string() &&
         !found->get_ref<const std::string&>().empty();
}

// The platform answers later on the main loop. The prompt cannot be
// withdrawn: an answer for an abandoned task is dropped by the completion.
CompletionAwaiter<bool> askForMicrophone(MicrophoneAuthorization& microphone) {
  return CompletionAwaiter<bool>([&microphone](Completion<bool> completion, const TaskContext&) {
    microphone.requestAccess([completion](bool granted) { completion.resolve(granted); });
    return std::function<void()>();
  });
}

Task<void> requestMicrophone(std::shared_ptr<Shared> shared) {
  if (!declares(shared->platform.bundleInfo, kMicrophoneUsageDescriptionKey))
    throw OnboardingAudioPermissionFailure(
        "MICROPHONE_USAGE_DESCRIPTION_MISSING",
        "マイクの利用説明がアプリに含まれていません。配布元から正しいZunkaを入れ直してください。");
  MicrophoneAuthorization& microphone = *shared->platform.microphone;
  if (microphone.status() != MicrophoneAuthorizationStatus::notDetermined) co_return;
  // The answer itself is not used: the coordinator reads the status again.
  co_await askForMicrophone(microphone);
}

Task<Result> requestSystemAudio(std::shared_ptr<Shared> shared,
                                std::function<void()> onReadyToTest) {
  const auto& platform = shared->platform;
  auto session = OnboardingSystemAudioSession::make(
      platform.makeTapHAL(), platform.cleanupClock,
      OnboardingSystemAudioSession::kOnboardingBudgetNS,
      std::make_unique<OnboardingTestSound>(platform.resources), *platform.controlQueue);
  auto check =
      std::make_shared<OnboardingSystemAudioAccess>(platform.gate, session, platform.bundleInfo);
  // A newer check replaces an older one still finishing.
  shared->holder.current = check;
  shared->holder.session = session;

  std::optional<Result> result;
  std::exception_ptr error;
  try {
    Task<Result> request = check->request(std::move(onReadyToTest));
    result = co_await std::move(request);
  } catch (...) {
    error = std::current_exception();
  }
  if (shared->holder.current == check) {
    shared->holder.current.reset();
    shared->holder.session.reset();
  }
  if (error) std::rethrow_exception(error);
  co_return *result;
}

// The actions over the platform; every request holds the shared state, so
// that it outlives the actions it came from.
class SystemOnboardingAudioActions final : public OnboardingAudioActions {
 public:
  explicit SystemOnboardingAudioActions(std::shared_ptr<Shared> shared)
      : shared_(std::move(shared)) {}

  MicrophoneAuthorizationStatus readMicrophone() override {
    return shared_->platform.microphone->status();
  }
  Task<void> requestMicrophone() override { return norvale::requestMicrophone(shared_); }
  Task<OnboardingSystemAudioResult> requestSystemAudio(
      std::function<void()> onReadyToTest) override {
    return norvale::requestSystemAudio(shared_, std::move(onReadyToTest));
  }
  void playTestSound() override {
    auto session = shared_->holder.session;
    if (!session) throw AudioCaptureFailure(AudioCaptureFailure::Kind::interrupted);
    session->playTestSound();
  }

 private:
  const std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<OnboardingAudioActions> OnboardingAudioActions::system(
    OnboardingAudioPlatform platform) {
  VERIFY(platform.microphone && platform.makeTapHAL && platform.gate && platform.cleanupClock.now &&
         platform.cleanupClock.alarm && platform.controlQueue);
  auto shared = std::make_shared<Shared>();
  shared->platform = std::move(platform);
  return std::make_shared<SystemOnboardingAudioActions>(std::move(shared));
}

}  // namespace norvale
