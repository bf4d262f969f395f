#pragma once

#include <string>

#include "platform/net/HTTPResponseHead.h"

namespace norvale {

// A whole reply: its head and its body bytes, collected by
// HTTPTransport::send under the request's byte cap. A plain value; the body
// is untrusted bytes.
struct HTTPResponse : HTTPResponseHead {
  std::string body;
};

}  // namespace norvale
