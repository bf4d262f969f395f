/*
 * Gives each failure kind a fixed string literal, so what() needs no allocation and its pointer
 * stays valid after the exception is gone.
 */
#include "base/files/AttachmentFailure.h"

namespace norvale::files {

const char* AttachmentFailure::what() const noexcept {
  switch (kind_) {
    case Kind::unsupported:
      return "chat attachment: unsupported";
    case Kind::unsafeFile:
      return "chat attachment: unsafe file";
    case Kind::tooLarge:
      return "chat attachment: too large";
    case Kind::changed:
      return "chat attachment: changed";
  }
  return "chat attachment";
}

}  // namespace norvale::files
