#pragma once

#include <optional>
#include <string>

namespace norvale {

template <class T>
class Task;

// The body of one reply as it arrives from the network. Owned by whoever
// opened the exchange; destroying it (or cancel()) before the end stops the
// transfer at once: the connection is dropped, nothing more is read.
//
// Main thread (the transport's main context) only. One next() at a time; the
// stream must outlive a next() that is still running.
class HTTPBodyStream {
 public:
  virtual ~HTTPBodyStream() = default;

  // The next piece of the body (never empty), or nothing once the body has
  // ended. Throws TransportError when the transfer fails or timed out
  // (TransportErrorKind::cancelled after cancel()), and CancellationError
  // when the awaiting task is cancelled, which also stops the transfer.
  virtual Task<std::optional<std::string>> next() = 0;

  // Stops the transfer now. Does nothing once the body has ended.
  virtual void cancel() = 0;
};

}  // namespace norvale
