#pragma once

#include <functional>
#include <optional>
#include <string>

#include "features/calendar/rules/CalendarReminder.h"
#include "features/calendar/rules/CalendarSessionAvailability.h"
#include "features/calendar/rules/CalendarWire.h"

namespace norvale {

// What a reminder button asks of the application around it: what stands in
// the way, what is shown now, and the steps of joining or opening. Main
// thread only.
class CalendarReminderActionHost {
 public:
  virtual ~CalendarReminderActionHost() = default;

  // A chat or an editor must close first: runs `retry` once it did and
  // answers true; false when nothing stands in the way.
  virtual bool defer(std::function<void()> retry) = 0;
  virtual bool settingsOpen() const = 0;
  virtual CalendarSessionAvailability availability() const = 0;
  // The reminder the panel shows now, if any.
  virtual std::optional<CalendarReminder> visible() const = 0;
  virtual bool sessionActive() const = 0;
  virtual CalendarWire::Date now() const = 0;
  // Asks to leave unsaved edits; answers through `answer`.
  virtual void confirmDiscard(std::function<void(bool)> answer) = 0;
  virtual void dismiss() = 0;
  virtual bool atHomeList() const = 0;
  virtual void goHome() = 0;
  // Refreshes the shell context and remembers its epoch as the place the
  // join or open was asked from.
  virtual void markNavigation() = 0;
  virtual void join(const std::string& id) = 0;
  virtual void open(const std::string& id) = 0;
};

}  // namespace norvale
