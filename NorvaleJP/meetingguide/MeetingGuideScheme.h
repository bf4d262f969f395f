#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/web/WebViewConfiguration.h"

namespace norvale {

// The private URL scheme of the practice guide. Serves exactly four URLs:
// the guide page kIndexURL ("MeetingGuide/index.html" below `resources`,
// text/html), its two scripts "guide.js" and "spotlight.js" beside it, and
// kBootstrapURL, the assembled bootstrap script (never a file), which the
// page loads before its own scripts. Every other URL (another path, a query,
// a fragment, another host) and a file that cannot be read are finished with
// an error.
//
// Request URLs come from the page and are untrusted: they are compared whole
// with the fixed URLs, so only fixed paths reach the file system. Main thread
// (the engine's request).
class MeetingGuideScheme {
 public:
  static constexpr char kScheme[] = "norvale-jp-guide";
  static constexpr char kIndexURL[] = "norvale-jp-guide://bundle/MeetingGuide/index.html";
  static constexpr char kBootstrapURL[] = "norvale-jp-guide://bundle/MeetingGuide/bootstrap.js";
  // Files larger than this are refused rather than read.
  static constexpr std::size_t kFileLimit = 4 * 1024 * 1024;

  MeetingGuideScheme(std::filesystem::path resources, std::string bootstrap);

  std::optional<SchemeResource> start(const SchemeRequest& request) const;
  URLSchemeRegistration registration() const;

 private:
  std::filesystem::path resources_;
  std::shared_ptr<const std::string> bootstrap_;
};

}  // namespace norvale
