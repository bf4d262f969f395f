#include "features/recording/capture/native/CapturePermissions.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/async/Completion.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/MicrophoneAuthorization.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

bool hasUsageDescription(const nlohmann::json& bundleInfo, std::string_view key) {
  if (!bundleInfo.is_object()) return false;
  auto found = bundleInfo.find(std::string(key));
  if (found == bundleInfo.end() || !found->is_string()) return false;
  return !found->get_ref<const std::string&>().empty();
}

void requireUsageDescription(const nlohmann::json& bundleInfo, std::string_view key) {
  if (!hasUsageDescription(bundleInfo, key))
    throw AudioCaptureFailure(Kind::missingUsageDescription);
}

// The platform answers on the main thread, later; the task resumes on its
// executor. The request cannot be withdrawn, so there is no canceller: an
// answer for an abandoned task is dropped by the completion.
CompletionAwaiter<bool> askForMicrophoneAccess(MicrophoneAuthorization& authorization) {
  return CompletionAwaiter<bool>([&authorization](Completion<bool> completion, const TaskContext&) {
    authorization.requestAccess([completion](bool granted) { completion.resolve(granted); });
    return std::function<void()>();
  });
}

}  // namespace

Task<void> requestPermissions(std::set<AudioSource> sources, nlohmann::json bundleInfo,
                              MicrophoneAuthorization& authorization) {
  if (sources.empty()) throw AudioCaptureFailure(Kind::invalidState);

  if (sources.contains(AudioSource::microphone)) {
    requireUsageDescription(bundleInfo, kMicrophoneUsageDescriptionKey);
    switch (authorization.status()) {
      case MicrophoneAuthorizationStatus::authorized:
        break;
      case MicrophoneAuthorizationStatus::denied:
      case MicrophoneAuthorizationStatus::restricted:
        throw AudioCaptureFailure(Kind::permissionDenied);
      case MicrophoneAuthorizationStatus::notDetermined: {
        bool granted = co_await askForMicrophoneAccess(authorization);
        if (!granted) throw AudioCaptureFailure(Kind::permissionDenied);
        break;
      }
    }
  }

  if (sources.contains(AudioSource::system)) {
    // No authorisation exists for other applications' sound; the declared
    // reason is what is checked.
    requireUsageDescription(bundleInfo, kAudioCaptureUsageDescriptionKey);
  }
}

}  // namespace norvale
