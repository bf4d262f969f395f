#pragma once

#include <filesystem>
#include <optional>

#include "platform/web/WebViewConfiguration.h"

namespace norvale {

// The private URL scheme of the recording panel. A fixed map serves exactly
// two files of `root`: "norvale-jp-audio://bundle/index.html" (text/html)
// and ".../audio.css" (text/css). Every other request, and a file that
// cannot be read, finishes with an error. The page's script is never served:
// it arrives only as the injected user script.
//
// Request URLs come from the page and are untrusted; only the two fixed
// names ever reach the file system. Main thread (the engine's request).
class AudioPanelScheme {
 public:
  static constexpr char kScheme[] = "norvale-jp-audio";
  static constexpr std::size_t kFileLimit = 4 * 1024 * 1024;

  explicit AudioPanelScheme(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::optional<SchemeResource> start(const SchemeRequest& request) const;
  URLSchemeRegistration registration() const;

 private:
  std::filesystem::path root_;
};

}  // namespace norvale
