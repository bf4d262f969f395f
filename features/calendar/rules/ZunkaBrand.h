#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace norvale {

// The product's brand images, packaged in the resources' brand folder.
class ZunkaBrand {
 public:
  // The image file `name` in `folder` when it is a regular file that can be
  // read; nothing otherwise. Reads the file system; any thread.
  static std::optional<std::filesystem::path> image(const std::filesystem::path& folder,
                                                    std::string_view name);
};

}  // namespace norvale
