#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/web/FixedFileScheme.h"

namespace norvale {

// The private URL scheme of the onboarding audio setup page:
// "MeetingGuide/audio-setup.html" (text/html) below `resources` for
// kPageURL and "MeetingGuide/audio-setup.css" (text/css) for kStyleURL. The
// page's script is never served: the host injects it into its own world.
class OnboardingAudioSetupScheme : public FixedFileScheme {
 public:
  static constexpr char kScheme[] = "norvale-jp-onboarding-audio";
  static constexpr char kPageURL[] =
      "norvale-jp-onboarding-audio://bundle/MeetingGuide/audio-setup.html";
  static constexpr char kStyleURL[] =
      "norvale-jp-onboarding-audio://bundle/MeetingGuide/audio-setup.css";
  static constexpr char kPagePath[] = "MeetingGuide/audio-setup.html";
  static constexpr char kStylePath[] = "MeetingGuide/audio-setup.css";
  static constexpr char kScriptPath[] = "MeetingGuide/audio-setup.js";
  // Files larger than this are refused rather than read.
  static constexpr std::size_t kFileLimit = 1024 * 1024;

  explicit OnboardingAudioSetupScheme(std::filesystem::path resources);

  const std::filesystem::path& resources() const { return root(); }
};

}  // namespace norvale
