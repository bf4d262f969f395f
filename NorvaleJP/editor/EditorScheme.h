#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/web/WebViewConfiguration.h"

namespace norvale {

// The private URL scheme of the note editor page. Serves exactly two files
// of `root`, "index.html" (text/html) and "editor.css" (text/css), for
// exactly the URLs "norvale-jp-editor://bundle/index.html" and
// "norvale-jp-editor://bundle/editor.css" (no port, query, fragment, user or
// password); every other request, and a file that cannot be read, is
// finished with an error. The page's script is never served: it arrives
// only as the injected user script.
//
// Request URLs come from the page and are untrusted; only the two fixed
// paths ever reach the file system. Main thread (the engine's request),
// answered synchronously.
class EditorScheme {
 public:
  static constexpr char kScheme[] = "norvale-jp-editor";
  // Files larger than this are refused rather than read.
  static constexpr std::size_t kFileLimit = 4 * 1024 * 1024;

  explicit EditorScheme(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::optional<SchemeResource> start(const SchemeRequest& request) const;
  URLSchemeRegistration registration() const;

 private:
  std::filesystem::path root_;
};

}  // namespace norvale
