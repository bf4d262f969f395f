#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files/FileDescriptor.h"
#include "features/notes/images/staging/NoteImageContentPrint.h"
#include "features/notes/images/staging/NoteImageFileIdentity.h"

namespace norvale {

// One open directory with the chain of open directories that leads to it
// from "/". Nothing is reached by path after opening: every entry is opened
// relative to a held descriptor without following links, and the whole chain
// is examined again (by descriptor and by name) before and after each step, so
// a directory that is moved, replaced, linked, given away or opened to others
// anywhere on the path fails the operation instead of reaching another place.
//
// Rules: a private directory (the last two of the staging root and the scope
// directories) is the user's own with mode 0700; an ancestor is owned by the
// superuser or the user with no group or other write, set-id or sticky bit; a
// staged file is the user's own regular file with one link, mode 0600 and
// 1 ... 89,482,584 bytes. Nothing is repaired.
//
// Failures are NoteImageStagingFailure: `corrupt` for bad names and files
// that break the file rule, `quota` past 64 entries, `durability` for the
// rest. A `check` closure runs at fixed points; what it throws passes on.
// Owns every descriptor it holds (close-on-exec); one thread at a time.
class NoteImageHeldDirectory {
 public:
  using Check = std::function<void()>;
  // Fills the start of `room` with the next bytes to write; how many.
  using Source = std::function<std::size_t(std::span<std::uint8_t> room)>;

  // Opens the chain of `path` (absolute, no "." or ".."). With `stagingRoot`
  // the path ends in "/NoteImageStaging/v1" and those two keep the private rule.
  static std::unique_ptr<NoteImageHeldDirectory> open(const std::filesystem::path& path,
                                                      bool stagingRoot);

  ~NoteImageHeldDirectory();
  NoteImageHeldDirectory(const NoteImageHeldDirectory&) = delete;
  NoteImageHeldDirectory& operator=(const NoteImageHeldDirectory&) = delete;

  int fd() const;
  void validate() const;
  // This chain passes through every directory of `other`'s, from the same
  // start: validating this one validates that one too.
  bool leadsThrough(const NoteImageHeldDirectory& other) const;
  // The private child directory `name` (one of the fixed staging names with
  // `purpose`, else a hash name); none when missing and not `create`.
  std::unique_ptr<NoteImageHeldDirectory> child(const std::string& name, bool create,
                                                bool purpose) const;
  std::vector<std::string> names(const Check& check) const;
  std::optional<NoteImageFileIdentity> identity(const std::string& name) const;
  std::vector<std::uint8_t> read(const std::string& name, const Check& check) const;
  // The print of the file's content, read as read() reads it (the same
  // identity and chain checks) but piece by piece, without a copy.
  NoteImageContentPrint::Value print(const std::string& name, const Check& check) const;
  NoteImageFileIdentity writeExclusive(const std::string& name, std::span<const std::uint8_t> bytes,
                                       const Check& check) const;
  // The same for `size` bytes taken from `source` a piece at a time (a
  // source that runs dry early is `durability`), so they need not be held.
  NoteImageFileIdentity writeExclusive(const std::string& name, std::size_t size,
                                       const Source& source, const Check& check) const;
  void removeOwned(const std::string& name, const NoteImageFileIdentity& identity,
                   const Check& check) const;
  // Syncs the held directory (a rename or removal in it becomes durable).
  void sync() const;

 private:
  struct Hop {
    std::string name;
    NoteImageFileIdentity identity;
    bool privateMode = false;
  };

  // A piece of a file being read, and the file's whole size.
  using Piece = std::function<void(std::span<const std::uint8_t> piece, std::size_t size)>;

  NoteImageHeldDirectory() = default;

  // Reads `name` in pieces of at most 256 KiB, `check` before each, the
  // file's identity and the chain examined before and after.
  void readPieces(const std::string& name, const Check& check, const Piece& piece) const;

  // descriptors_[0] is the starting directory; hop i's parent is
  // descriptors_[i] and its child descriptors_[i + 1].
  std::vector<files::FileDescriptor> descriptors_;
  std::vector<Hop> hops_;
};

}  // namespace norvale
