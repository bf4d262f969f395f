#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace norvale::files {

struct WriteOptions {
  // Create missing parent directories (mode 0700) before writing.
  bool createParents = false;
};

// The crash-safe writer every local store uses. After it returns, `target`
// holds exactly `bytes` with mode 0600, durably; if it throws FileError, the
// previous content of `target` (or its absence) is untouched and no temporary
// file is left behind. Readers never see a partly written file.
//
// How: a temporary beside the target (".<name>.<16 hex>.tmp", the name cut
// short as needed to stay within NAME_MAX) is created exclusively without
// following links, written in full, fsync'ed, closed, renamed over the
// target, and the directory is fsync'ed. A symbolic link at
// the target is refused (isSymbolicLink): the link is neither replaced nor
// written through. A failure of the final directory sync is reported although
// the new content is then already in place, because its durability is unknown.
//
// Any thread; concurrent writers of one target each land whole, last rename wins.
void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         const WriteOptions& options = {});
void writeFileAtomically(const std::filesystem::path& target, std::string_view text,
                         const WriteOptions& options = {});

// Test-only seams. Each applies to every writeFileAtomically call in the
// process while the instance is alive; do not nest instances of one kind.

// The data write fails with EIO once `afterBytes` bytes of the file were written.
class ScopedWriteFailureForTesting {
 public:
  explicit ScopedWriteFailureForTesting(std::size_t afterBytes);
  ~ScopedWriteFailureForTesting();
  ScopedWriteFailureForTesting(const ScopedWriteFailureForTesting&) = delete;
  ScopedWriteFailureForTesting& operator=(const ScopedWriteFailureForTesting&) = delete;
};

// Each write(2) call carries at most `maximumPerCall` bytes, and every first
// attempt of a call is interrupted (EINTR) before it runs.
class ScopedShortWritesForTesting {
 public:
  explicit ScopedShortWritesForTesting(std::size_t maximumPerCall);
  ~ScopedShortWritesForTesting();
  ScopedShortWritesForTesting(const ScopedShortWritesForTesting&) = delete;
  ScopedShortWritesForTesting& operator=(const ScopedShortWritesForTesting&) = delete;
};

// The temporary gets this file name (in the target's directory) instead of a random one.
class ScopedTemporaryNameForTesting {
 public:
  explicit ScopedTemporaryNameForTesting(std::string name);
  ~ScopedTemporaryNameForTesting();
  ScopedTemporaryNameForTesting(const ScopedTemporaryNameForTesting&) = delete;
  ScopedTemporaryNameForTesting& operator=(const ScopedTemporaryNameForTesting&) = delete;
};

}  // namespace norvale::files
