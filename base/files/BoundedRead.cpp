#include "base/files/BoundedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "base/files/FileDescriptor.h"
#include "base/files/FileError.h"

namespace norvale::files {

namespace {

[[noreturn]] void failRead(const char* step, const std::filesystem::path& path, int error) {
  throw FileError(
      FileError::kindForErrno(error), error,
      std::string(step) + " " + path.string() + ": " + std::generic_category().message(error));
}

[[noreturn]] void failTooLarge(const std::filesystem::path& path, std::size_t maxBytes) {
  throw FileError(
      FileError::Kind::tooLarge, 0,
      "file " + path.string() + " is larger than " + std::to_string(maxBytes) + " bytes");
}

template <typename Buffer>
Buffer readBounded(const std::filesystem::path& path, std::size_t maxBytes) {
  // O_NONBLOCK so that opening a FIFO planted at the path cannot hang us before
  // fstat refuses it; it has no effect on the regular files we do read.
  FileDescriptor descriptor(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!descriptor.valid()) failRead("cannot open", path, errno);

  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) failRead("cannot inspect", path, errno);
  if (!S_ISREG(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    throw FileError(FileError::Kind::io, error, "not a regular file: " + path.string());
  }
  const auto announced = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  if (announced > maxBytes) failTooLarge(path, maxBytes);

  // The size from fstat is only a hint (the file may grow, and some files report
  // 0): read until end of file, but never more than one byte past the limit.
  const std::size_t readLimit =
      maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
  Buffer buffer(static_cast<std::size_t>(announced) + 1, 0);
  std::size_t used = 0;
  for (;;) {
    if (used == buffer.size()) {
      if (buffer.size() >= readLimit) break;
      buffer.resize(std::min(std::max<std::size_t>(buffer.size() * 2, 4096), readLimit));
    }
    const ssize_t result = ::read(descriptor.get(), buffer.data() + used, buffer.size() - used);
    if (result < 0) {
      if (errno == EINTR) continue;
      failRead("cannot read", path, errno);
    }
    if (result == 0) break;
    used += static_cast<std::size_t>(result);
    if (used > maxBytes) failTooLarge(path, maxBytes);
  }
  buffer.resize(used);
  return buffer;
}

}  // namespace

std::vector<std::uint8_t> readFileBounded(const std::filesystem::path& path, std::size_t maxBytes) {
  return readBounded<std::vector<std::uint8_t>>(path, maxBytes);
}

std::string readFileBoundedAsString(const std::filesystem::path& path, std::size_t maxBytes) {
  return readBounded<std::string>(path, maxBytes);
}

}  // namespace norvale::files
