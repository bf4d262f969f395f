#pragma once

#include <optional>
#include <string>

#include "features/settings/rules/UpdateItem.h"

namespace norvale {

// How one update check ended, for the user. A plain value.
struct UpdateCheckReport {
  enum class Outcome {
    // A newer release the delegate accepted: announced, never downloaded.
    updateAvailable,
    upToDate,
    // The feed's signature or shape, or the found update, failed the checks.
    refused,
    // The feed could not be fetched (network, status, size).
    unavailable,
  };

  Outcome outcome = Outcome::unavailable;
  // The user asked for the check (shown whatever the outcome).
  bool userInitiated = false;
  // updateAvailable only.
  std::optional<UpdateItem> item;

  // The sentence the user sees.
  std::string message() const;
  bool operator==(const UpdateCheckReport&) const = default;
};

}  // namespace norvale
