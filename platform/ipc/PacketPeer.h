#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale {

// The process at the other end of one packet connection, as the kernel
// reported it for that very connection when it was made: the user from the
// socket's peer credentials, the login session and executable read through a
// process handle taken at the same time (still alive after the reads, so a
// reused process id cannot stand in). What it cannot prove: a process of the
// same user may drive, trace or preload into the real executable; the
// executable path and its contents hold only for the moment they were read.
struct PacketPeer {
  std::uint32_t uid = 0;
  std::int32_t pid = 0;
  // Absent when the kernel keeps no login session for the process.
  std::optional<std::uint32_t> sessionID;
  std::string executable;
};

}  // namespace norvale
