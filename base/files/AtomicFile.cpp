#include "base/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "base/crypto/CryptoError.h"
#include "base/crypto/SecureRandom.h"
#include "base/files/FileDescriptor.h"
#include "base/files/FileError.h"
#include "base/files/PrivateDirectory.h"

namespace norvale::files {

namespace {

struct TestHooks {
  std::optional<std::size_t> failAfterBytes;
  std::size_t maximumPerWrite = 0;  // 0: no limit
  bool interruptWrites = false;
  std::optional<std::string> temporaryName;
};

std::mutex hooksMutex;
TestHooks hooks;

TestHooks currentHooks() {
  std::lock_guard lock(hooksMutex);
  return hooks;
}

template <typename Change>
void changeHooks(Change change) {
  std::lock_guard lock(hooksMutex);
  change(hooks);
}

std::string describe(const char* step, const std::filesystem::path& path, int error) {
  std::string message = std::string(step) + " " + path.string();
  if (error != 0) message += ": " + std::generic_category().message(error);
  return message;
}

[[noreturn]] void fail(const char* step, const std::filesystem::path& path, int error) {
  throw FileError(FileError::kindForErrno(error), error, describe(step, path, error));
}

void refuseSymbolicLinkTarget(const std::filesystem::path& target) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) {
      throw FileError(FileError::Kind::isSymbolicLink, ELOOP,
                      describe("refusing to replace the symbolic link", target, 0));
    }
    return;
  }
  const int error = errno;
  if (error != ENOENT) fail("cannot inspect", target, error);
}

// What the temporary's name adds to the target's: ".", "." and 16 hex, ".tmp".
constexpr std::size_t kTemporaryNameOverhead = 1 + 1 + 16 + 4;

// The target's name, cut short where the temporary's name would pass NAME_MAX;
// the cut falls before a UTF-8 continuation byte, so a name that was UTF-8
// stays so.
std::string temporaryStem(std::string name) {
  constexpr std::size_t room = NAME_MAX - kTemporaryNameOverhead;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

std::filesystem::path temporaryName(const std::filesystem::path& name, const TestHooks& testHooks) {
  if (testHooks.temporaryName) return *testHooks.temporaryName;
  try {
    // The name only has to be unlikely to collide; the exclusive create is what
    // keeps an existing file (or a planted link) from being clobbered.
    return "." + temporaryStem(name.string()) + "." + crypto::secureRandomHex(8) + ".tmp";
  } catch (const crypto::CryptoError&) {
    throw FileError(FileError::Kind::io, 0, "no random source for a temporary name");
  }
}

// write(2) of up to `count` bytes at file offset `offset`, with the test seams'
// faults applied: a short write, an interruption, or an I/O error at a chosen offset.
ssize_t writeSome(int descriptor, const std::uint8_t* data, std::size_t count, std::size_t offset,
                  const TestHooks& testHooks, bool& interruptNext) {
  if (interruptNext) {
    interruptNext = false;
    errno = EINTR;
    return -1;
  }
  interruptNext = testHooks.interruptWrites;
  if (testHooks.maximumPerWrite != 0) count = std::min(count, testHooks.maximumPerWrite);
  if (testHooks.failAfterBytes) {
    if (offset >= *testHooks.failAfterBytes) {
      errno = EIO;
      return -1;
    }
    count = std::min(count, *testHooks.failAfterBytes - offset);
  }
  return ::write(descriptor, data, count);
}

// Writes all of `bytes`, resuming after short writes and EINTR. Returns 0 or an errno.
int writeAll(int descriptor, std::span<const std::uint8_t> bytes, const TestHooks& testHooks) {
  std::size_t written = 0;
  bool interruptNext = testHooks.interruptWrites;
  while (written < bytes.size()) {
    const ssize_t result = writeSome(descriptor, bytes.data() + written, bytes.size() - written,
                                     written, testHooks, interruptNext);
    if (result < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that makes no progress would loop forever; treat it as out of space.
    if (result == 0) return ENOSPC;
    written += static_cast<std::size_t>(result);
  }
  return 0;
}

void syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor descriptor(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor.valid()) fail("cannot open directory for sync", directory, errno);
  if (::fsync(descriptor.get()) != 0) fail("cannot sync directory", directory, errno);
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         const WriteOptions& options) {
  const TestHooks testHooks = currentHooks();
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") fail("not a file path:", target, EINVAL);
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  if (options.createParents) ensurePrivateDirectory(directory);

  refuseSymbolicLinkTarget(target);

  const std::filesystem::path temporary = directory / temporaryName(name, testHooks);
  FileDescriptor descriptor(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Whatever sits at the name when the create fails is not ours: leave it alone.
  if (!descriptor.valid()) fail("cannot create temporary", temporary, errno);

  // From here on the temporary is ours; every failure removes it before throwing.
  const auto abandon = [&](const char* step, const std::filesystem::path& path, int error) {
    descriptor.close();
    ::unlink(temporary.c_str());
    fail(step, path, error);
  };
  if (const int error = writeAll(descriptor.get(), bytes, testHooks); error != 0) {
    abandon("cannot write", temporary, error);
  }
  if (::fsync(descriptor.get()) != 0) abandon("cannot sync", temporary, errno);
  if (const int error = descriptor.close(); error != 0) abandon("cannot close", temporary, error);
  if (::rename(temporary.c_str(), target.c_str()) != 0) abandon("cannot replace", target, errno);

  syncDirectory(directory);
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view text,
                         const WriteOptions& options) {
  writeFileAtomically(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

ScopedWriteFailureForTesting::ScopedWriteFailureForTesting(std::size_t afterBytes) {
  changeHooks([&](TestHooks& h) { h.failAfterBytes = afterBytes; });
}

ScopedWriteFailureForTesting::~ScopedWriteFailureForTesting() {
  changeHooks([](TestHooks& h) { h.failAfterBytes.reset(); });
}

ScopedShortWritesForTesting::ScopedShortWritesForTesting(std::size_t maximumPerCall) {
  changeHooks([&](TestHooks& h) {
    h.maximumPerWrite = std::max<std::size_t>(maximumPerCall, 1);
    h.interruptWrites = true;
  });
}

ScopedShortWritesForTesting::~ScopedShortWritesForTesting() {
  changeHooks([](TestHooks& h) {
    h.maximumPerWrite = 0;
    h.interruptWrites = false;
  });
}

ScopedTemporaryNameForTesting::ScopedTemporaryNameForTesting(std::string name) {
  changeHooks([&](TestHooks& h) { h.temporaryName = std::move(name); });
}

ScopedTemporaryNameForTesting::~ScopedTemporaryNameForTesting() {
  changeHooks([](TestHooks& h) { h.temporaryName.reset(); });
}

}  // namespace norvale::files
