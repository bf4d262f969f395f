#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/WebViewConfiguration.h"

namespace norvale {

// A private URL scheme that serves a fixed list of entries, each for exactly
// one URL: a file below `root`, or a text held in memory. URLs are compared
// whole; nothing is decoded or case-folded, so another host or path, a port,
// query, fragment, user or password never matches. Every other request, and
// a file that cannot be read or is larger than the limit, finishes with an
// error.
//
// Request URLs come from the page and are untrusted: only the listed paths
// ever reach the file system. Main thread (the engine's request).
class FixedFileScheme {
 public:
  struct Entry {
    std::string url;
    std::string mimeType;
    std::filesystem::path file;               // below the root, when `text` is not set
    std::shared_ptr<const std::string> text;  // served as it is
  };

  FixedFileScheme(std::string scheme, std::filesystem::path root, std::vector<Entry> entries,
                  std::size_t fileLimit);

  const std::filesystem::path& root() const { return root_; }
  std::optional<SchemeResource> start(const SchemeRequest& request) const;
  URLSchemeRegistration registration() const;

 private:
  std::string scheme_;
  std::filesystem::path root_;
  std::shared_ptr<const std::vector<Entry>> entries_;
  std::size_t fileLimit_;
};

}  // namespace norvale
