#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/web/FixedFileScheme.h"

namespace norvale {

// The private URL scheme of the recording panel: "index.html" (text/html)
// and "audio.css" (text/css) of `root`, for exactly
// "norvale-jp-audio://bundle/index.html" and ".../audio.css". The page's
// script is never served: it arrives only as the injected user script.
class AudioPanelScheme : public FixedFileScheme {
 public:
  static constexpr char kScheme[] = "norvale-jp-audio";
  static constexpr std::size_t kFileLimit = 4 * 1024 * 1024;

  explicit AudioPanelScheme(std::filesystem::path root);
};

}  // namespace norvale
