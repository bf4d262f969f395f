#pragma once

namespace norvale {

// What the audio setup page may post: its ready report, then the commands of
// its buttons.
enum class OnboardingAudioCommand {
  ready,
  requestMicrophone,
  requestSystemAudio,
  refreshPermissions,
  openPermissionSettings,
  openRecordingSettings,
  playTestSound,
  cancelPermissionCheck,
  back,
  next,
};

}  // namespace norvale
