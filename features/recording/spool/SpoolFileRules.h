#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/FileDescriptor.h"

struct stat;

namespace norvale {

// The file rules every spool file passes through. Nothing here follows a
// symbolic link or trusts a file it did not examine through the descriptor it
// reads: directories must be owned by the real user with no group or other
// permission bits, files must in addition be regular with a single link.
// Interrupted and partial reads and writes are continued. Every refusal is
// AudioCaptureFailure(spoolFailure). Synchronous; any thread.
class SpoolFileRules {
 public:
  SpoolFileRules() = delete;

  // The root of a spool as given, with "." and ".." removed and no trailing
  // separator, when that path contains no symbolic link (the existing part is
  // resolved); spoolFailure otherwise. invalidState for a relative or empty
  // path.
  static std::filesystem::path admitRoot(const std::filesystem::path& root);

  // Accepts an existing private directory (not a link) or creates a missing
  // one, one level, with mode 0700.
  static void privateDirectory(const std::filesystem::path& directory);

  // Opens a private directory without following a link, for work relative to it.
  static files::FileDescriptor openPrivateDirectory(const std::filesystem::path& directory);

  // Opens `name` in `directoryFD` read-only without following a link.
  static files::FileDescriptor openChild(int directoryFD, const std::string& name);

  // Reads the whole private regular file behind `descriptor` (one link, size
  // at most `maximum`), exactly the size seen when it was examined.
  static std::vector<std::uint8_t> readRegularFD(int descriptor, std::size_t maximum);

  // Creates `name` in `directoryFD` holding exactly `bytes` (mode 0600,
  // flushed to stable storage), failing when the name exists, which is then
  // left as it was. The bytes go to a temporary first, which is then linked
  // under `name` without replacing, so a crash never leaves a truncated file
  // under the final name; the directory is synced before this returns, so
  // the name survives a power cut. Nothing of the attempt remains after a
  // failure.
  static void writeExclusive(int directoryFD, const std::string& name,
                             std::span<const std::uint8_t> bytes);
  // The same with `whileWriting` run once the bytes are in the kernel and on
  // their way to the disk, before the wait for stable storage, so CPU work
  // of the caller overlaps the device's. When it throws, the attempt is
  // undone and its exception passes through.
  static void writeExclusive(int directoryFD, const std::string& name,
                             std::span<const std::uint8_t> bytes,
                             const std::function<void()>& whileWriting);
  static void writeExclusive(std::span<const std::uint8_t> bytes,
                             const std::filesystem::path& path);

  // Flushes the directory's entries to stable storage.
  static void syncDirectory(int directoryFD);
  // Renames `from` onto `to` (replacing it) in one directory, then syncs
  // the directory. A failed sync leaves the rename done.
  static void replaceInDirectory(int directoryFD, const std::string& from, const std::string& to);

  // Owned by the process's real user, with no group or other permission bits.
  static bool isPrivate(const struct stat& status);

  // The temporaries the writer above uses: a leftover one is a crashed write.
  static bool isTemporaryName(std::string_view name);

  // The directory at `path` (not followed) is still the one open as
  // `directoryFD` and still private.
  static void checkIdentity(int directoryFD, const std::filesystem::path& path);
};

// Test-only: while alive, every write(2) of the spool writer carries at most
// `maximumPerCall` bytes and is interrupted (EINTR) once before it runs; with
// `failAfterBytes`, a write fails with `writeError` once that many bytes of a
// file are written; with `failSync`, the flush fails; with `failDirectorySync`, the
// directory's flush fails. `observe` hears each step that
// makes a file durable: "synced file", "placed <name>". Do not nest.
class ScopedSpoolWriteFaultsForTesting {
 public:
  struct Faults {
    std::size_t maximumPerCall = 0;  // 0: unlimited
    std::size_t failAfterBytes = SIZE_MAX;
    int writeError = EIO;
    bool failSync = false;
    bool failDirectorySync = false;
    std::function<void(std::string_view step)> observe;
  };
  explicit ScopedSpoolWriteFaultsForTesting(Faults faults);
  ~ScopedSpoolWriteFaultsForTesting();
  ScopedSpoolWriteFaultsForTesting(const ScopedSpoolWriteFaultsForTesting&) = delete;
  ScopedSpoolWriteFaultsForTesting& operator=(const ScopedSpoolWriteFaultsForTesting&) = delete;
};

}  // namespace norvale
