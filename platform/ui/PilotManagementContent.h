#pragma once

#include <string>

namespace norvale {

// The operator panel's controls in one render. Plain fields.
struct PilotManagementContent {
  bool accounts = false;
  bool refresh = false;
  bool next = false;
  bool approve = false;
  bool reject = false;
  bool changeAccess = false;
  bool reissue = false;
  std::string changeAccessTitle;
  std::string detail;
  std::string feedback;

  bool operator==(const PilotManagementContent&) const = default;
};

}  // namespace norvale
