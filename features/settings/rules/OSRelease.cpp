/*
 * Finds the system's VERSION_ID by choosing a file, reading it through its links and scanning its
 * lines. No text and empty text mean different things on the way: a missing primary leads to the
 * fallback, while an unreadable one ends the search with an empty result.
 */
#include "features/settings/rules/OSRelease.h"

#include <optional>
#include <system_error>

#include "base/files/BoundedRead.h"
#include "base/files/FileError.h"

namespace norvale {

namespace {

constexpr std::size_t kMaximumBytes = 64 * 1024;

// The file's text through any links to it; none when there is no such
// file (a link to nothing included), empty text when it cannot be read.
std::optional<std::string> readThroughLinks(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::string();
  }
  try {
    return files::readFileBoundedAsString(target, kMaximumBytes);
  } catch (const files::FileError& failure) {
    // The file can vanish between resolving and reading, and then counts as missing too.
    if (failure.kind() == files::FileError::Kind::notFound) return std::nullopt;
    return std::string();
  }
}

}  // namespace

std::string OSRelease::versionID(const std::filesystem::path& primary,
                                 const std::filesystem::path& fallback) {
  std::optional<std::string> text = readThroughLinks(primary);
  if (!text) text = readThroughLinks(fallback);
  return text ? versionIDOf(*text) : std::string();
}

std::string OSRelease::versionIDOf(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string value = line.substr(11);
    // A value of "22.04" in quotes has 7 characters, and the 5 from index 1 are kept. The size
    // test keeps a lone quote from matching itself as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace norvale
