/*
 * Copies the stat fields that tell one file or directory, and one state of it, from another into
 * fixed-width integers.
 */
#include "features/notes/images/staging/NoteImageFileIdentity.h"

#include <sys/stat.h>

namespace norvale {

NoteImageFileIdentity NoteImageFileIdentity::of(const struct stat& status) {
  // st_mode is kept whole, so the file type bits are compared along with the permissions.
  return NoteImageFileIdentity{static_cast<std::int64_t>(status.st_dev),
                               static_cast<std::uint64_t>(status.st_ino),
                               static_cast<std::uint32_t>(status.st_uid),
                               static_cast<std::uint32_t>(status.st_mode),
                               static_cast<std::uint64_t>(status.st_nlink),
                               static_cast<std::int64_t>(status.st_size),
                               static_cast<std::int64_t>(status.st_mtim.tv_sec),
                               static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

}  // namespace norvale
