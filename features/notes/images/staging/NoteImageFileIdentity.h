#pragma once

#include <cstdint>

struct stat;

namespace norvale {

// The recorded identity of a staging directory or file: equal only when all
// eight fields are. A value; any thread.
struct NoteImageFileIdentity {
  std::int64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;
  std::uint64_t links = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  static NoteImageFileIdentity of(const struct stat& status);
  // Device, inode, owner and mode: what a directory keeps while entries come and go.
  bool sameObject(const NoteImageFileIdentity& other) const {
    return dev == other.dev && ino == other.ino && owner == other.owner && mode == other.mode;
  }
  bool operator==(const NoteImageFileIdentity&) const = default;
};

}  // namespace norvale
