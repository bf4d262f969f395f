/*
 * Maps knownAppInput to one status line and the other reasons to a shared second one.
 */
#include "features/recording/devices/MicrophoneAutoReason.h"

namespace norvale {

std::string_view recordingStatus(MicrophoneAutoReason reason) noexcept {
  if (reason == MicrophoneAutoReason::knownAppInput)
    return "収録中です。自動選択したマイクを使用しています。";
  return "収録中です。自動選択を判断できなかったため、システム既定のマイクを使用しています。";
}

}  // namespace norvale
