#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/sharing/rules/SharedPerson.h"

namespace norvale {

// Everything the people half of the sharing panel shows.
struct SharingSnapshot {
  std::vector<SharedPerson> people;  // in the service's order
  std::optional<std::string> selectedID;
  bool busy = false;       // an exchange runs: selecting, paging and saving are refused
  bool hasMore = false;    // the service gave a cursor for another page
  bool searching = false;  // the list answers a non-empty search text
  std::string status;
  SharingCapabilities capabilities;  // proposed for the selected person
  bool collaborator = false;         // proposed role: "COLLABORATOR" when true
};

}  // namespace norvale
