#pragma once

#include <optional>
#include <string>

namespace norvale {

// An update the feed offers, as its signed entry describes it.
struct UpdateItem {
  std::string displayVersion;  // "1.4.2"
  std::string version;         // the build version, "210"
  // Offers nothing to install (a notice only).
  bool informationOnly = false;
  std::string installationType;  // "application" for the application itself
  std::optional<std::string> archiveURL;
  bool operator==(const UpdateItem&) const = default;
};

}  // namespace norvale
