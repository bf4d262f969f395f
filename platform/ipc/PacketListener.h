#pragma once

#include <functional>
#include <memory>

#include "platform/ipc/PacketConnection.h"

namespace norvale {

// Accepts connections to one service. Thread-safe.
class PacketListener {
 public:
  // Runs on the listener's own thread for each accepted connection.
  using AcceptHandler = std::function<void(std::unique_ptr<PacketConnection>)>;

  virtual ~PacketListener() = default;
  virtual void start(AcceptHandler onAccept) = 0;
  // No accept handler starts after it returns.
  virtual void stop() = 0;
};

}  // namespace norvale
