/*
 * Carries out opening or joining from a reminder: run() checks that the reminder still holds, asks
 * the host to confirm the discard, and checks again through allowed() once the answer arrives. The
 * callbacks share ownership of the host, so they do not depend on this object still existing.
 */
#include "features/calendar/rules/CalendarReminderAction.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

CalendarReminderAction::CalendarReminderAction(std::shared_ptr<CalendarReminderActionHost> host)
    : host_(std::move(host)) {}

bool CalendarReminderAction::allowed(const CalendarReminderActionHost& host,
                                     const std::optional<CalendarReminder>& expected) {
  if (!host.availability().reminderAllowed()) return false;
  const std::optional<CalendarReminder> shown = host.visible();
  // Compares every field, so a reminder that changed while the user was deciding is refused.
  return shown && shown == expected && host.sessionActive();
}

void CalendarReminderAction::run(const std::string& id, bool join) {
  run(host_, id, join);
}

void CalendarReminderAction::run(const std::shared_ptr<CalendarReminderActionHost>& shared,
                                 const std::string& id, bool join) {
  CalendarReminderActionHost& host = *shared;
  // When the host defers, the whole run is repeated later and every check is made afresh.
  if (host.defer([shared, id, join] { run(shared, id, join); })) return;
  if (host.settingsOpen()) return;
  if (!host.availability().reminderAllowed()) return;
  const std::optional<CalendarReminder> shown = host.visible();
  if (!shown || shown->id != id || !host.sessionActive()) return;
  const std::optional<CalendarWire::Date> start = BridgeValues::date(nlohmann::json(shown->start));
  // A meeting that starts exactly now is already too late.
  if (!start || !(host.now() < *start)) return;
  host.confirmDiscard([shared, shown, id, join](bool agreed) {
    CalendarReminderActionHost& later = *shared;
    if (!agreed || !allowed(later, shown)) return;
    // Comes after the check, which needs the reminder still visible.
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
