#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/web/FixedFileScheme.h"

namespace norvale {

// The private URL scheme of the note editor page: "index.html" (text/html)
// and "editor.css" (text/css) of `root`, for exactly
// "norvale-jp-editor://bundle/index.html" and ".../editor.css". The page's
// script is never served: it arrives only as the injected user script.
class EditorScheme : public FixedFileScheme {
 public:
  static constexpr char kScheme[] = "norvale-jp-editor";
  // Files larger than this are refused rather than read.
  static constexpr std::size_t kFileLimit = 4 * 1024 * 1024;

  explicit EditorScheme(std::filesystem::path root);
};

}  // namespace norvale
