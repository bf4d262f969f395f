#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/calendar/rules/CalendarReminder.h"

namespace norvale {

// What the meeting reminders need of the calendar they remind of: its
// snapshot and the revision it is at, the keys of the reminders already
// shown (kept across runs), the calendar's consent to an event found due,
// and the showing of a reminder. Main thread only; a call may re-enter the
// reminders but must not destroy them.
class CalendarReminderHost {
 public:
  // Reminder key -> seconds since 1970 when it was shown.
  using Seen = std::map<std::string, double, std::less<>>;

  virtual ~CalendarReminderHost() = default;

  // The calendar coordinator's snapshot, valid until the caller returns.
  virtual const nlohmann::json& calendarSnapshot() const = 0;
  // Moves whenever that snapshot changes; none: every tick reads the
  // events' dates anew.
  virtual std::optional<std::uint64_t> calendarRevision() const = 0;
  virtual Seen loadSeenReminders() = 0;
  virtual void saveSeenReminders(const Seen& seen) = 0;
  // Asked to accept a validated event before it is shown.
  virtual bool adoptValidatedEvent(const nlohmann::json& event, const std::string& connector) = 0;
  // Shows a reminder (true when it is on screen) or withdraws the shown one.
  virtual bool presentReminder(const std::optional<CalendarReminder>& reminder) = 0;
};

}  // namespace norvale
