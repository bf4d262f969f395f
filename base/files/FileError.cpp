/*
 * Carries a failure's kind and errno beside its message, and sorts errno values into kinds.
 */
#include "base/files/FileError.h"

#include <cerrno>

namespace norvale::files {

FileError::FileError(Kind kind, int errorNumber, const std::string& message)
    : std::runtime_error(message), kind_(kind), errorNumber_(errorNumber) {}

FileError::Kind FileError::kindForErrno(int errorNumber) {
  switch (errorNumber) {
    case ENOENT:
      return Kind::notFound;
    // Opening a link with O_NOFOLLOW fails with this errno.
    case ELOOP:
      return Kind::isSymbolicLink;
    case EEXIST:
      return Kind::alreadyExists;
    case EACCES:
    case EPERM:
      return Kind::permission;
    // EISDIR, EINVAL and ENOTDIR, among others, end up here.
    default:
      return Kind::io;
  }
}

}  // namespace norvale::files
