/*
 * Maps each failure kind to a fixed string literal, so what() allocates nothing and the returned
 * pointer stays valid after the exception is destroyed.
 */
#include "features/session/failures/FolderFilesFailure.h"

namespace norvale {

const char* FolderFilesFailure::what() const noexcept {
  switch (kind_) {
    case Kind::invalidResponse:
      return "folder files: invalid response";
    case Kind::contextChanged:
      return "folder files: context changed";
    case Kind::invalidDraft:
      return "folder files: invalid draft";
    case Kind::downloadUnconfirmed:
      return "folder files: download unconfirmed";
  }
  return "folder files failure";
}

}  // namespace norvale
