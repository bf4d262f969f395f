#pragma once

#include <string_view>

namespace norvale {

// What the desktop allows of the summary notifications, as the settings
// show it ("authorization"): not asked yet, not decided by the person,
// refused, allowed (for good, quietly or for now), or not to be known here.
enum class NotificationAuthorization {
  unchecked,
  notDetermined,
  denied,
  authorized,
  provisional,
  ephemeral,
  unavailable,
};

// The authorization a permission word of the notification service names
// ("NOT_DETERMINED", "AUTHORIZED", …); any other word reads as unavailable.
NotificationAuthorization notificationAuthorizationFromWire(std::string_view word);
// "UNCHECKED", "NOT_DETERMINED", "DENIED", "AUTHORIZED", "PROVISIONAL",
// "EPHEMERAL", "UNAVAILABLE".
std::string_view wireName(NotificationAuthorization authorization);

}  // namespace norvale
