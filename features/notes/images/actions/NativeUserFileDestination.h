#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace norvale {

// A file the user chose to save to, held so that the name is at every
// moment either the old file, untouched, or the complete new content: the
// directory chain from "/" is opened (never through a link) and kept open,
// every name is resolved against it, the bytes go to a private temporary
// file beside it, and only a still-unchanged old file (or a still-free
// name) is replaced, by an atomic swap or an exclusive rename. Every
// failure is NativeNoteImageFailure "IMAGE_OUTPUT_UNCONFIRMED", except what
// the caller's `current` check throws. One thread at a time.
class NativeUserFileDestination {
 public:
  // The identity and state of a file found at the name.
  struct Leaf {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    uid_t owner = 0;
    gid_t group = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool operator==(const Leaf&) const = default;
  };

  static constexpr std::size_t largestWrite = 262144;

  // `path`: absolute, already normal (no ".", ".." or empty parts).
  explicit NativeUserFileDestination(const std::string& path);
  ~NativeUserFileDestination();
  NativeUserFileDestination(const NativeUserFileDestination&) = delete;
  NativeUserFileDestination& operator=(const NativeUserFileDestination&) = delete;

  // `current` throws when the write is no longer wanted; it is called
  // before every write call and before the file is put in place.
  void write(std::span<const std::uint8_t> data, const std::function<void()>& current);

  const std::optional<Leaf>& original() const { return original_; }

 private:
  struct Hop {
    int parent = -1;
    std::string name;
    int child = -1;
    dev_t device = 0;
    ino_t inode = 0;
  };

  void validate() const;
  std::optional<Leaf> leaf() const;
  void closeAll();

  std::vector<Hop> chain_;
  int root_ = -1;
  int parent_ = -1;
  std::string name_;
  std::optional<Leaf> original_;
  std::optional<std::string> temporary_;
  std::optional<ino_t> temporaryInode_;
};

}  // namespace norvale
