#include "features/calendar/rules/CalendarReminderAction.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

CalendarReminderAction::CalendarReminderAction(Environment environment)
    : environment_(std::make_shared<const Environment>(std::move(environment))) {}

bool CalendarReminderAction::allowed(const Environment& environment,
                                     const std::optional<CalendarReminder>& expected) {
  if (!environment.availability().reminderAllowed()) return false;
  const std::optional<CalendarReminder> shown = environment.visible();
  return shown && shown == expected && environment.sessionActive();
}

void CalendarReminderAction::run(const std::string& id, bool join) {
  run(environment_, id, join);
}

// The retry and the answer to the question may come after this action is
// gone: they hold the environment, never the action.
void CalendarReminderAction::run(const std::shared_ptr<const Environment>& shared,
                                 const std::string& id, bool join) {
  const Environment& environment = *shared;
  if (environment.defer([shared, id, join] { run(shared, id, join); })) return;
  if (environment.settingsOpen()) return;
  if (!environment.availability().reminderAllowed()) return;
  const std::optional<CalendarReminder> shown = environment.visible();
  if (!shown || shown->id != id || !environment.sessionActive()) return;
  const std::optional<CalendarWire::Date> start = BridgeValues::date(nlohmann::json(shown->start));
  if (!start || !(environment.now() < *start)) return;
  environment.confirmDiscard([shared, shown, id, join](bool agreed) {
    const Environment& later = *shared;
    if (!agreed || !allowed(later, shown)) return;
    later.dismiss();
    if (!later.atHomeList()) later.goHome();
    // After going home, which changes the context: the note opened later
    // lands only if the user is still on the home list.
    later.markNavigation();
    if (join)
      later.join(id);
    else
      later.open(id);
  });
}

}  // namespace norvale
