#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norvale::files {

// What the chat and the folders' documents make of a file the user chose to
// send: a name safe to show and send, the media type its extension stands
// for, and its bytes read defensively (no link followed, nothing but a
// regular file, never more than 20 MiB held, and refused when the file
// changed while it was read). Throws AttachmentFailure. Stateless; `read` blocks and may run on any
// thread.
class AttachmentReader {
 public:
  AttachmentReader() = delete;

  static constexpr std::size_t kLimit = 20971520;

  // Without control characters, "/" and "\", the first 200 Unicode scalars;
  // unsafeFile when nothing but white space is left.
  static std::string safeName(std::string_view name);
  // "application/pdf", "text/plain", "image/png" or "image/jpeg" by the
  // extension in any letter case; unsupported otherwise.
  static std::string mediaType(const std::filesystem::path& path);
  static std::string read(const std::filesystem::path& path);
};

}  // namespace norvale::files
