/*
 * Prepares a chosen file for sending in three independent steps: cleaning its name, deriving a
 * media type from its extension, and reading its bytes. Each step either returns a usable value or
 * throws AttachmentFailure through refuse. The reader opens the file once and makes its checks on
 * that descriptor, before and after the loop, so they concern the very file being read.
 */
#include "base/files/AttachmentReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files/AttachmentFailure.h"
#include "base/files/FileDescriptor.h"
#include "base/text/UnicodeText.h"

namespace norvale::files {

namespace {

using Failure = AttachmentFailure;

constexpr std::size_t kChunk = 65536;

[[noreturn]] void refuse(Failure::Kind kind) {
  throw Failure(kind);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::string AttachmentReader::safeName(std::string_view name) {
  const auto scalars = unicodeScalars(name);
  if (!scalars) refuse(Failure::Kind::unsafeFile);
  std::u32string kept;
  for (const char32_t scalar : *scalars) {
    // The second range is DEL and the C1 control characters.
    const bool control = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
    if (control || scalar == U'/' || scalar == U'\\') continue;
    // Only kept scalars count towards the 200, so dropped ones do not shorten the name.
    if (kept.size() == 200) break;
    kept.push_back(scalar);
  }
  // Trimming serves this test alone; the returned name keeps its outer white space.
  if (trimWhiteSpaceAndNewlines(kept).empty()) refuse(Failure::Kind::unsafeFile);
  return utf8(kept);
}

std::string AttachmentReader::mediaType(const std::filesystem::path& path) {
  // A name such as ".pdf" has no extension for std::filesystem and ends as unsupported.
  std::string extension = path.extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (extension == ".pdf") return "application/pdf";
  if (extension == ".txt") return "text/plain";
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  refuse(Failure::Kind::unsupported);
}

std::string AttachmentReader::read(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) refuse(Failure::Kind::unsafeFile);
  // Non-blocking, so that a named pipe cannot hold the reader.
  files::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  if (!file.valid()) refuse(Failure::Kind::unsafeFile);
  struct stat before {};
  if (::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode))
    refuse(Failure::Kind::unsafeFile);
  if (before.st_size < 1 || static_cast<std::size_t>(before.st_size) > kLimit)
    refuse(Failure::Kind::tooLarge);
  std::string bytes;
  // Room for the size found, and the one byte more that tells a file grown
  // meanwhile: a large file is not copied again each time the text grows.
  bytes.reserve(static_cast<std::size_t>(before.st_size) + 1);
  char buffer[kChunk];
  for (;;) {
    // Asks for at most one byte past the limit. The size check below keeps this above zero, so a
    // read of 0 can only mean end of file.
    const std::size_t wanted = std::min(kChunk, kLimit + 1 - bytes.size());
    const ssize_t got = ::read(file.get(), buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      refuse(Failure::Kind::unsafeFile);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kLimit) refuse(Failure::Kind::tooLarge);
  }
  struct stat after {};
  // The byte count is compared too, since matching times alone would not show that the read
  // covered the whole file.
  if (::fstat(file.get(), &after) != 0 || !sameFile(before, after) ||
      bytes.size() != static_cast<std::size_t>(after.st_size))
    refuse(Failure::Kind::changed);
  return bytes;
}

}  // namespace norvale::files
