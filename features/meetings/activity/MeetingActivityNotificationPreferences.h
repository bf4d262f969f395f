#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "features/meetings/activity/MeetingActivitySourceKind.h"

namespace norvale {

struct StoredMeetingActivityPreferences;

// The user's choice of offers to record a detected meeting: whether they are
// wanted at all, and the kinds of application for which they are not. So
// far: the reading of the settings payload the shell page sends, and the
// form stored in the local preferences.
//
// An immutable value; the readers trust nothing and refuse rather than
// repair. Any thread.
class MeetingActivityNotificationPreferences {
 public:
  MeetingActivityNotificationPreferences(bool enabled,
                                         std::set<MeetingActivitySourceKind> disabledKinds)
      : enabled_(enabled), disabledKinds_(std::move(disabledKinds)) {}

  bool enabled() const { return enabled_; }
  const std::set<MeetingActivitySourceKind>& disabledKinds() const { return disabledKinds_; }
  // The raw values of disabledKinds() in canonical order.
  std::vector<std::string_view> orderedKinds() const;

  // A list of at most three distinct raw values, read as a set; nothing for
  // anything else (an absent value, a non-list, a repeat, an unknown value).
  static std::optional<std::set<MeetingActivitySourceKind>> kinds(const nlohmann::json* value);
  // The settings payload: exactly "enabled" (a genuine boolean) and
  // "disabledKinds" (through kinds()); nothing when it breaks a rule.
  static std::optional<MeetingActivityNotificationPreferences> payload(
      const nlohmann::json& payload);

  using Stored = StoredMeetingActivityPreferences;
  // Reads the stored form: {"schema_version": 1, "enabled", "disabled_kinds"}
  // with the kinds in canonical order; a newer schema is `future` whatever
  // else it holds.
  static Stored decode(const std::optional<nlohmann::json>& stored);
  // The stored form of these preferences; it always decodes as valid.
  nlohmann::json storage() const;

  bool operator==(const MeetingActivityNotificationPreferences&) const = default;

 private:
  bool enabled_;
  std::set<MeetingActivitySourceKind> disabledKinds_;
};

// What is stored under the local preference key, classified.
struct StoredMeetingActivityPreferences {
  enum class Kind { missing, invalid, future, valid };
  Kind kind = Kind::missing;
  std::optional<MeetingActivityNotificationPreferences> preferences;  // only when valid
};

}  // namespace norvale
