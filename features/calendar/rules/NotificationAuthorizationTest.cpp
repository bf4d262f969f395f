#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/calendar/rules/NotificationAuthorization.h"

namespace norvale {
namespace {

// The notification service's words are read once: each names its
// authorization and is written back the same, and any other word (another
// case, a new word, nothing) reads as unavailable, as the settings show it.
TEST(NotificationAuthorization, EachWordReadsAsItselfAndAnyOtherAsUnavailable) {
  struct Case {
    std::string word;
    NotificationAuthorization read;
  };
  const std::vector<Case> cases = {
      {"UNCHECKED", NotificationAuthorization::unchecked},
      {"NOT_DETERMINED", NotificationAuthorization::notDetermined},
      {"DENIED", NotificationAuthorization::denied},
      {"AUTHORIZED", NotificationAuthorization::authorized},
      {"PROVISIONAL", NotificationAuthorization::provisional},
      {"EPHEMERAL", NotificationAuthorization::ephemeral},
      {"UNAVAILABLE", NotificationAuthorization::unavailable},
      {"authorized", NotificationAuthorization::unavailable},
      {"AUTHORIZED ", NotificationAuthorization::unavailable},
      {"SOMETHING", NotificationAuthorization::unavailable},
      {"", NotificationAuthorization::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(notificationAuthorizationFromWire(c.word), c.read);
    if (c.read != NotificationAuthorization::unavailable || c.word == "UNAVAILABLE")
      EXPECT_EQ(wireName(c.read), c.word);
  }
}

}  // namespace
}  // namespace norvale
