/*
 * Gives the exception one fixed literal, whatever its kind, so what() never allocates.
 */
#include "features/chat/rules/FolderDocumentPreflightFailure.h"

namespace norvale {

const char* FolderDocumentPreflightFailure::what() const noexcept {
  return "the chosen folder documents are not available";
}

}  // namespace norvale
