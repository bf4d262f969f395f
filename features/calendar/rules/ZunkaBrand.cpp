/*
 * Turns an image name into a path inside one folder, provided the file can be opened at that
 * moment.
 */
#include "features/calendar/rules/ZunkaBrand.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace norvale {

std::optional<std::filesystem::path> ZunkaBrand::image(const std::filesystem::path& folder,
                                                       std::string_view name) {
  if (folder.empty() || name.empty() || name.find('/') != std::string_view::npos)
    return std::nullopt;
  const std::filesystem::path file = folder / std::filesystem::path(name);
  std::error_code error;
  // With the error code, a failed lookup gives false instead of throwing.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // Opening the file tests read permission, which its type does not tell.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  ::close(descriptor);
  return file;
}

}  // namespace norvale
