#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace norvale {

// Where local recipe and summary template drafts may be kept: only in a
// developer installation, that is a local-mode launch of a program
// installed (`cmake --install --prefix`) as
// <downloads>/norvale-jp/work/installed/bin/<program>, where <downloads> is
// the user's download folder. The checkout folder is then
// <downloads>/norvale-jp, and the drafts live below it in "RecipeDrafts/v1"
// and "TemplateDrafts/v1". Anywhere else there are no local drafts.
//
// Pure: both paths come already resolved (symbolic links followed); a
// relative one, or one with "." or ".." parts, never matches. Any thread.
class RecipeDraftCheckout {
 public:
  static constexpr std::string_view kFolder = "norvale-jp";

  static std::optional<std::filesystem::path> locate(bool localMode,
                                                     const std::filesystem::path& executable,
                                                     const std::filesystem::path& downloads);
  static std::filesystem::path draftRoot(const std::filesystem::path& checkout) {
    return checkout / "RecipeDrafts" / "v1";
  }
  static std::filesystem::path templateDraftRoot(const std::filesystem::path& checkout) {
    return checkout / "TemplateDrafts" / "v1";
  }
};

}  // namespace norvale
