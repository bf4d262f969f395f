#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "features/sharing/rules/SharedGrantState.h"

namespace norvale {

// Capability key → allowed, exactly the seven keys of
// SharingCoordinator::defaults() wherever it is read or sent.
using SharingCapabilities = std::map<std::string, bool>;

// One direct grant of one user on a note, as the service gave it.
struct SharedGrant {
  std::string id;
  std::string principalID;  // UUID text
  std::string role;         // "VIEWER" or "COLLABORATOR"
  SharedGrantState state = SharedGrantState::active;
  std::int64_t version = 1;
  SharingCapabilities capabilities;
};

}  // namespace norvale
