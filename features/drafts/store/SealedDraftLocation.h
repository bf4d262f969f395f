#pragma once

#include <string>

namespace norvale {

// Where one sealed draft lives below a store's root: the account folder
// (the unit of keys, limits and purging), the workspace folder and the file
// name. The names come from the store's traits, never from outside input.
struct SealedDraftLocation {
  std::string account;
  std::string workspaceFolder;
  std::string fileName;
};

}  // namespace norvale
