#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace norvale::files {

// Reads a whole regular file of at most `maxBytes` bytes. Trusts nothing about
// the path: a symbolic link as the last component is refused (isSymbolicLink),
// anything but a regular file is refused (io) without blocking on it (FIFOs,
// devices), a missing file is notFound, and a file larger than the limit is
// tooLarge, also when it grows while being read. Any thread.
std::vector<std::uint8_t> readFileBounded(const std::filesystem::path& path, std::size_t maxBytes);
std::string readFileBoundedAsString(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace norvale::files
