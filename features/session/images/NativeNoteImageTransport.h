#pragma once

#include <cstddef>

#include "features/session/images/NativeNoteImageDeadline.h"
#include "features/session/images/NativeNoteImageResponse.h"
#include "platform/net/HTTPRequest.h"

namespace norvale {

class HTTPTransport;
template <class T>
class Task;

// One download of binary content from the service (note image bytes, folder
// document bytes) under hard limits: a byte limit known before the body
// arrives, a deadline that bounds the whole exchange, no redirect followed,
// cancellation by the awaiting task. It judges the reply only by its status
// and length; the content is the caller's to check.
//
// Main thread (the transport's); the reply is untrusted bytes. Keeps no
// state between loads. Give it an HTTP transport of its own, so no
// connection is shared with the JSON calls.
class NativeNoteImageTransport {
 public:
  NativeNoteImageTransport() = delete;

  // The most bytes of an error body that are read.
  static constexpr std::size_t maximumErrorBytes = 1024;

  // Sends `request` with its timeouts set to the time left before the
  // deadline (at least 1 ms) and returns status, headers and body:
  // - deadline passed before sending, before the reply's head or while the
  //   body arrives: NativeNoteImageFailure "IMAGE_TIMEOUT";
  // - a redirect reply: "IMAGE_CONTENT_UNAVAILABLE" (never followed);
  // - a 2xx reply without exactly one strict decimal Content-Length, one
  //   announcing more than `limit`, or a body growing past `limit`:
  //   "IMAGE_INTEGRITY_FAILED", the transfer stopped at once;
  // - any other status: returned with at most 1024 body bytes; a longer
  //   error body, or a transfer that fails after it, throws HTTPFailure with
  //   that status only.
  // Transport errors and cancellation pass through unchanged.
  static Task<NativeNoteImageResponse> load(HTTPTransport& transport, HTTPRequest request,
                                            std::size_t limit, NativeNoteImageDeadline deadline);
};

}  // namespace norvale
