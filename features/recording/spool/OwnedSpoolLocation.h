#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// Where the application keeps its spool: "NorvaleJP-AudioSpool" in the
// application's data folder, $XDG_DATA_HOME/jp.quorel.foundation
// ($HOME/.local/share when XDG_DATA_HOME is unset or not absolute). The part
// of that path that exists is resolved once, so a home folder reached through
// a symbolic link still gives a root the spool accepts (it refuses roots
// with links). Nothing is created. Main thread.
class OwnedSpoolLocation {
 public:
  static constexpr const char* folderName = "NorvaleJP-AudioSpool";
  static constexpr const char* applicationFolder = "jp.quorel.foundation";

  using Environment = std::function<std::optional<std::string>(std::string_view)>;

  // Nothing when neither variable gives an absolute folder.
  static std::optional<std::filesystem::path> resolve(const Environment& environment);

  // Makes the application's data folder (mode 0700 for what is made) so the
  // spool store can make the root inside it. Throws
  // AudioCaptureFailure(spoolFailure) when it cannot.
  static void prepareParent(const std::filesystem::path& root);
};

}  // namespace norvale
