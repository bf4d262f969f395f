/*
 * Derives the checkout folder from the download folder, then accepts it only if the program sits
 * in that checkout's installed bin folder.
 */
#include "features/recipes/rules/RecipeDraftCheckout.h"

namespace norvale {

namespace {

bool plainAbsoluteCheckoutPath(const std::filesystem::path& path) {
  // A path ending in a slash has an empty filename and is refused, as is the root.
  if (!path.is_absolute() || path.filename().empty()) return false;
  for (const auto& part : path) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> RecipeDraftCheckout::locate(
    bool localMode, const std::filesystem::path& executable,
    const std::filesystem::path& downloads) {
  if (!localMode || !plainAbsoluteCheckoutPath(executable) || !plainAbsoluteCheckoutPath(downloads))
    return std::nullopt;
  const std::filesystem::path checkout = downloads / std::string(kFolder);
  // Only the folder is compared; the program's name is free.
  if (executable.parent_path() != checkout / "work" / "installed" / "bin") return std::nullopt;
  return checkout;
}

}  // namespace norvale
