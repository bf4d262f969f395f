#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

// A preview ready to be shown: the token the page loads it by, the display
// image's media type and size, the asset version it was proven against and
// the decoded thumbnail for native use (never sent).
struct NativeNoteImageReady {
  std::string token;
  std::string mime;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t version = 0;
  std::shared_ptr<const void> image;

  // Exactly "token", "media_type", "width", "height" and "asset_version".
  nlohmann::json wire() const;
};

}  // namespace norvale
