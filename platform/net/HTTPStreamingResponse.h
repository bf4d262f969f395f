#pragma once

#include <memory>

#include "platform/net/HTTPBodyStream.h"
#include "platform/net/HTTPResponseHead.h"

namespace norvale {

// A reply whose head has arrived and whose body is still to be read.
// Move-only: the body stream belongs to whoever holds this.
struct HTTPStreamingResponse {
  HTTPResponseHead head;
  std::unique_ptr<HTTPBodyStream> body;
};

}  // namespace norvale
