#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/net/HTTPRequest.h"

namespace norvale {

template <class T>
class Task;

// One WebSocket message: text (UTF-8 as received, unchecked) or binary.
using AudioSocketMessage = std::variant<std::string, std::vector<std::uint8_t>>;

// One streaming connection of a recording: the capture session's relay
// socket, a local socket speaking the same protocol, or a per-source
// speech-to-text provider connection. Users hold it by shared_ptr and
// compare sockets by identity (is the socket held now the one this task
// started with?).
//
// Main thread only. Every asynchronous operation throws CancellationError
// when the awaiting task is cancelled, TransportError for failures below the
// WebSocket (a refused or redirected upgrade is WebSocketUpgradeRefused).
class AudioFlowSocket {
 public:
  virtual ~AudioFlowSocket() = default;

  // The close code the peer ended the connection with; 0 while open, when it
  // ended without a close frame, or for a socket with no connection of its own.
  virtual std::uint16_t closeCode() const = 0;

  // Starts the connection. Called once, before any other operation.
  virtual void resume() = 0;

  // Completes once the peer has answered a ping (the opening handshake
  // included); TransportError timedOut after 10 s without an answer;
  // CancellationError when close() runs meanwhile. One at a time.
  virtual Task<void> ping() = 0;

  // Completes once the transport has taken the message.
  virtual Task<void> send(AudioSocketMessage message) = 0;

  // The next message from the peer; throws once the connection failed, was
  // closed or a message exceeded the socket's size limit.
  virtual Task<AudioSocketMessage> receive() = 0;

  // Ends the connection at once (close code 1001 where there is a
  // connection). An outstanding ping fails with CancellationError, sends and
  // receives in flight with TransportError. Idempotent.
  virtual void close() = 0;
};

// Makes a socket for a request (the relay's stream request or a provider's
// listen request); the socket does not connect before resume().
using AudioFlowSocketFactory = std::function<std::shared_ptr<AudioFlowSocket>(HTTPRequest request)>;

}  // namespace norvale
