#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/web/FixedFileScheme.h"

namespace norvale {

// The private URL scheme of the practice guide: the guide page kIndexURL
// ("MeetingGuide/index.html" below `resources`, text/html), its script
// "guide.js" beside it, and kBootstrapURL, the assembled bootstrap script
// (never a file), which the page loads before its own script.
class MeetingGuideScheme : public FixedFileScheme {
 public:
  static constexpr char kScheme[] = "norvale-jp-guide";
  static constexpr char kIndexURL[] = "norvale-jp-guide://bundle/MeetingGuide/index.html";
  static constexpr char kBootstrapURL[] = "norvale-jp-guide://bundle/MeetingGuide/bootstrap.js";
  // Files larger than this are refused rather than read.
  static constexpr std::size_t kFileLimit = 4 * 1024 * 1024;

  MeetingGuideScheme(std::filesystem::path resources, std::string bootstrap);
};

}  // namespace norvale
