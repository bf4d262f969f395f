#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/web/WebViewConfiguration.h"

namespace norvale {

// The private URL scheme of the onboarding audio setup page. Serves exactly
// two files below `resources`: "MeetingGuide/audio-setup.html" (text/html)
// for kPageURL and "MeetingGuide/audio-setup.css" (text/css) for
// kStyleURL. Every other URL (another path, a query, a fragment, another
// host) and a file that cannot be read are finished with an error. The
// page's script is never served: the host injects it into its own world.
//
// Request URLs come from the page and are untrusted: they are compared
// whole with the two fixed URLs, so only fixed paths reach the file system.
// Main thread (the engine's request).
class OnboardingAudioSetupScheme {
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

  const std::filesystem::path& resources() const { return resources_; }
  std::optional<SchemeResource> start(const SchemeRequest& request) const;
  URLSchemeRegistration registration() const;

 private:
  std::filesystem::path resources_;
};

}  // namespace norvale
