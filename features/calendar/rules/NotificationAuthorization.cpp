/*
 * Translates authorizations to wire words and back from a single table, the switch in wireName.
 * Reading a word tries each listed value and compares its written form, so the two directions
 * cannot drift apart.
 */
#include "features/calendar/rules/NotificationAuthorization.h"

#include <array>

namespace norvale {

namespace {

// A new enumerator must be added here too: one left out could still be written, but its word would
// read back as unavailable.
constexpr std::array kAuthorizations = {
    NotificationAuthorization::unchecked,   NotificationAuthorization::notDetermined,
    NotificationAuthorization::denied,      NotificationAuthorization::authorized,
    NotificationAuthorization::provisional, NotificationAuthorization::ephemeral,
    NotificationAuthorization::unavailable,
};

}  // namespace

std::string_view wireName(NotificationAuthorization authorization) {
  switch (authorization) {
    case NotificationAuthorization::unchecked:
      return "UNCHECKED";
    case NotificationAuthorization::notDetermined:
      return "NOT_DETERMINED";
    case NotificationAuthorization::denied:
      return "DENIED";
    case NotificationAuthorization::authorized:
      return "AUTHORIZED";
    case NotificationAuthorization::provisional:
      return "PROVISIONAL";
    case NotificationAuthorization::ephemeral:
      return "EPHEMERAL";
    case NotificationAuthorization::unavailable:
      return "UNAVAILABLE";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "UNAVAILABLE";
}

NotificationAuthorization notificationAuthorizationFromWire(std::string_view word) {
  for (const NotificationAuthorization authorization : kAuthorizations)
    if (wireName(authorization) == word) return authorization;
  return NotificationAuthorization::unavailable;
}

}  // namespace norvale
