#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

// Where the packaged web pane resources live: the folder holding one folder
// per pane ("Shell/" with the shell page, "MeetingGuide/" with the
// onboarding's pages), the note editor's page at its top ("index.html",
// "editor.css" and the bundled "editor.js") and the brand images ("Brand/").
// An installation keeps them at ../share/norvale/resources beside its bin/
// directory; a development build falls back to the resource root its build
// folder stages (a copy of the source tree's resources/ plus the bundled
// editor page), which packaged release builds leave out. Reads the file
// system; any thread.
class AppResources {
 public:
  static constexpr char kInstalledRelativePath[] = "../share/norvale/resources";
  static constexpr char kShellFolder[] = "Shell";
  static constexpr char kBrandFolder[] = "Brand";
  static constexpr char kMetadataFolder[] = "Metadata";
  static constexpr char kMeetingGuideFolder[] = "MeetingGuide";

  // The resources root of the running program: the installed folder beside
  // /proc/self/exe when it is a directory, else the development fallback;
  // nothing when neither exists. Never throws.
  static std::optional<std::filesystem::path> root();

  // The same rule for a given executable and fallback. The answer is
  // normalised (no "." or ".." components) but links are not resolved.
  static std::optional<std::filesystem::path> rootFor(
      const std::filesystem::path& executable,
      const std::optional<std::filesystem::path>& developmentFallback);

  // The application's own information entries ("bundle-info.json" in the
  // resources root `root`): the usage descriptions that capture requires
  // before it records the microphone or other applications' sound. A
  // missing, oversized or malformed file, or one that is not an object,
  // gives the empty object, and capture then refuses as for an installation
  // without them. Never throws.
  static constexpr char kBundleInfoFileName[] = "bundle-info.json";
  static nlohmann::json bundleInfo(const std::filesystem::path& root);

  // The installation's launch settings (kLaunchSettingsFileName in the
  // resources root `root`, read as readLaunchSettings reads them): the
  // route a deployment ships; the empty object when it ships none. Never
  // throws.
  static nlohmann::json launchSettings(const std::filesystem::path& root);
};

}  // namespace norvale
