#include "features/calendar/rules/CalendarReminderAction.h"

#include <nlohmann/json.hpp>

namespace norvale {

CalendarReminderAction::CalendarReminderAction(Environment environment)
    : environment_(std::move(environment)) {}

bool CalendarReminderAction::allowed(const std::optional<CalendarReminder>& expected) const {
  if (!environment_.availability().reminderAllowed()) return false;
  const std::optional<CalendarReminder> shown = environment_.visible();
  return shown && shown == expected && environment_.sessionActive();
}

void CalendarReminderAction::run(const std::string& id, bool join) {
  if (environment_.defer([this, id, join] { run(id, join); })) return;
  if (environment_.settingsOpen()) return;
  if (!environment_.availability().reminderAllowed()) return;
  const std::optional<CalendarReminder> shown = environment_.visible();
  if (!shown || shown->id != id || !environment_.sessionActive()) return;
  const std::optional<CalendarWire::Date> start = CalendarWire::date(nlohmann::json(shown->start));
  if (!start || !(environment_.now() < *start)) return;
  environment_.confirmDiscard([this, shown, id, join](bool agreed) {
    if (!agreed || !allowed(shown)) return;
    environment_.dismiss();
    if (!environment_.atHomeList()) environment_.goHome();
    // After going home, which changes the context: the note opened later
    // lands only if the user is still on the home list.
    environment_.markNavigation();
    if (join)
      environment_.join(id);
    else
      environment_.open(id);
  });
}

}  // namespace norvale
