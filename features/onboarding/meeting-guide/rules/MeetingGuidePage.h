#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace norvale {

// The assembled guide page: the index to load and the bootstrap script that
// hands the four sample panes to the page before its scripts run. Reads the
// packaged files through a closure (the resource root's reader). Pure.
struct MeetingGuidePage {
  // The UTF-8 text of a file relative to the resource root, or none.
  using ReadText = std::function<std::optional<std::string>(const std::filesystem::path& relative)>;

  std::string indexPath;        // "/MeetingGuide/index.html"
  std::string bootstrapSource;  // "window.zunkaMeetingGuidePanes=" + JSON

  // Throws GuideResourceError for the first unreadable file, or the
  // serialiser's error.
  static MeetingGuidePage assemble(const ReadText& read);
};

}  // namespace norvale
