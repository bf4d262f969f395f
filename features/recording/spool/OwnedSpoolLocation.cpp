/*
 * Works out the absolute path of the spool root from two environment variables, and makes the
 * folder above it on request.
 */
#include "features/recording/spool/OwnedSpoolLocation.h"

#include "base/files/FileError.h"
#include "base/files/PrivateDirectory.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

std::optional<std::filesystem::path> OwnedSpoolLocation::resolve(const Environment& environment) {
  std::filesystem::path dataHome;
  const std::optional<std::string> data = environment("XDG_DATA_HOME");
  if (data && std::filesystem::path(*data).is_absolute()) {
    dataHome = *data;
  } else {
    const std::optional<std::string> home = environment("HOME");
    if (!home || !std::filesystem::path(*home).is_absolute()) return std::nullopt;
    dataHome = std::filesystem::path(*home) / ".local" / "share";
  }
  std::error_code error;
  // Parts of the path that do not exist yet are kept as written. The spool's own folder name is
  // added only after this step, so a link at the root itself is not followed here and stays
  // visible to later checks.
  std::filesystem::path resolved =
      std::filesystem::weakly_canonical(dataHome / applicationFolder, error);
  if (error) return std::nullopt;
  return resolved / folderName;
}

void OwnedSpoolLocation::prepareParent(const std::filesystem::path& root) {
  try {
    files::ensurePrivateDirectory(root.parent_path());
  } catch (const files::FileError&) {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::spoolFailure);
  }
}

}  // namespace norvale
