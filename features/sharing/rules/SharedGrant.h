#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace norvale {

// Capability key → allowed, exactly the seven keys of
// SharingCoordinator::defaults() wherever it is read or sent.
using SharingCapabilities = std::map<std::string, bool>;

// One direct grant of one user on a note, as the service gave it.
struct SharedGrant {
  std::string id;
  std::string principalID;  // UUID text
  std::string role;         // "VIEWER" or "COLLABORATOR"
  std::string state;        // "ACTIVE" or "REVOKED"
  std::int64_t version = 1;
  SharingCapabilities capabilities;
};

}  // namespace norvale
