#include "features/session/images/NativeNoteImageFailure.h"

#include <utility>

namespace norvale {

NativeNoteImageFailure::NativeNoteImageFailure(std::string code, std::optional<HTTPFailure> http)
    : code_(std::move(code)), http_(std::move(http)) {}

}  // namespace norvale
