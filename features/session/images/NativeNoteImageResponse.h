#pragma once

#include <memory>

#include "features/session/images/NativeNoteImageBody.h"
#include "platform/net/HTTPHeaders.h"

namespace norvale {

// One reply of the note-image transport: its status, its header fields as
// the service sent them (names in their own spelling, repeats kept) and its
// body, to be taken once. A value; copies share the one body.
struct NativeNoteImageResponse {
  std::shared_ptr<NativeNoteImageBody> body;
  int status = 0;
  HTTPHeaders headers;
};

}  // namespace norvale
