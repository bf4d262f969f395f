#pragma once

#include <memory>

#include "platform/ipc/PacketConnection.h"

namespace norvale {

// Opens a new connection to one fixed service. Thread-safe.
class PacketConnector {
 public:
  virtual ~PacketConnector() = default;
  // Nothing when the service cannot be reached, is not where and how it
  // must be, or its peer cannot be read.
  virtual std::unique_ptr<PacketConnection> connect() = 0;
};

}  // namespace norvale
