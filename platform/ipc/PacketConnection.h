#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ipc/PacketPeer.h"

namespace norvale {

// One connection that carries whole messages (frames) both ways.
//
// start() begins reading on the I/O thread of the connector or listener that
// made the connection (shared with its other connections); its handlers run
// there, one at a time: one call per frame, then onClosed once when the peer
// closes, the connection fails or a frame exceeds the size limit. A handler
// that blocks holds up the other connections of that thread.
// send() and close() may be called from any thread, a handler included.
// After close() no handler starts; one already running finishes.
class PacketConnection {
 public:
  using FrameHandler = std::function<void(std::string frame)>;
  using ClosedHandler = std::function<void()>;

  virtual ~PacketConnection() = default;

  virtual void start(FrameHandler onFrame, ClosedHandler onClosed) = 0;
  // Sends one frame whole; false when it could not.
  virtual bool send(std::string_view frame) = 0;
  virtual const PacketPeer& peer() const = 0;
  virtual void close() = 0;
};

}  // namespace norvale
