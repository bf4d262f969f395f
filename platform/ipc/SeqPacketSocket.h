#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/PacketConnector.h"
#include "platform/ipc/PacketListener.h"

namespace norvale {

// Unix-domain SOCK_SEQPACKET sockets: one frame per message, the kernel
// reports the peer of each connection itself (SO_PEERCRED, then a pidfd by
// SO_PEERPIDFD or pidfd_open). A connector reads all the connections it opened
// on one thread, a listener its socket and all the connections it accepted on
// another (epoll; no thread per connection, none woken while nothing
// arrives); a frame larger than the limit closes the connection (recv with
// MSG_TRUNC tells its real size).
//
// The socket lives in a folder of its own: mode 0700 and owned by this
// user, the socket itself mode 0600 and this user's. The connector checks
// both with lstat before it connects (a link, another owner or a wider mode
// refuses); the listener makes them so.
struct SeqPacketOptions {
  std::string path;
  std::size_t maximumFrame = 8192;
  // The login session of a peer process; the default reads /proc/<pid>/sessionid
  // (absent when the kernel keeps none: 4294967295).
  std::function<std::optional<std::uint32_t>(pid_t)> sessionOf;
};

std::unique_ptr<PacketConnector> makeSeqPacketConnector(SeqPacketOptions options);
// Throws std::system_error when the socket cannot be made.
std::unique_ptr<PacketListener> makeSeqPacketListener(SeqPacketOptions options);

// "$XDG_RUNTIME_DIR/<folder>/<name>", or nothing without a runtime folder.
std::optional<std::string> runtimeSocketPath(const std::string& folder, const std::string& name);

}  // namespace norvale
