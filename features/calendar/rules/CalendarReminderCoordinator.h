#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/SlotRevision.h"
#include "base/check/WeakPtr.h"
#include "features/calendar/rules/CalendarReminder.h"
#include "features/calendar/rules/CalendarReminderHost.h"
#include "features/calendar/rules/CalendarUpcoming.h"
#include "features/calendar/rules/CalendarWire.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

class Executor;

// Meeting reminders of one session, workspace and connected calendar: keeps
// the user's reminder preferences (read and saved with a version check),
// finds a meeting starting within the next minute on each tick, checks it
// against freshly synchronised service data, and only then asks the
// application to present it. Each reminder is shown once: its key is
// remembered (and stored) when it was shown.
//
// Main thread only. At most one preferences request and one validation run
// at a time; every step after a wait acts only while the coordinator is
// open, still belongs to the session (`current`) and its generation did not
// move. Its tasks live in its own scope. The host and the callbacks may
// re-enter, but must not destroy the coordinator from inside one of them;
// once the host is gone the calendar reads as empty, nothing is remembered
// or shown.
class CalendarReminderCoordinator {
 public:
  using QueryItems = ServiceQuery;
  using Call = ServiceCall;
  // Reminder key -> seconds since 1970 when it was shown.
  using Seen = CalendarReminderHost::Seen;
  struct Environment {
    Call call;
    // The wall clock of every time decision.
    std::function<CalendarWire::Date()> now;
    // Whether the coordinator still belongs to the signed-in session.
    std::function<bool()> current;
    WeakPtr<CalendarReminderHost> host;
  };

  // Reads the seen keys once.
  CalendarReminderCoordinator(Executor& executor, std::string workspace, std::string actor,
                              Environment environment);
  ~CalendarReminderCoordinator();
  CalendarReminderCoordinator(const CalendarReminderCoordinator&) = delete;
  CalendarReminderCoordinator& operator=(const CalendarReminderCoordinator&) = delete;

  // The slot while no coordinator exists: a fresh object each time.
  static nlohmann::json empty();

  std::function<void()> onChange;

  const nlohmann::json& snapshot() const { return snapshot_; }
  // Moves with every change of the snapshot and is never repeated by
  // another coordinator, so the publisher need not copy and compare the
  // snapshot to see that it stood still.
  std::uint64_t revision() const { return revision_.value(); }
  const std::optional<CalendarReminder>& visible() const { return visible_; }
  bool enabled() const;

  void start();
  // Ignored unless `disabled` holds distinct "MEET", "ZOOM" or "TEAMS".
  void set(bool enabled, const std::vector<std::string>& disabled);
  void tick(bool allowed);
  void dismiss();
  void close();

 private:
  bool stillCurrent(std::int64_t generation) const;
  void cancelValidation();
  void hide();
  // The snapshot, for a change: its revision moves.
  nlohmann::json& changedSnapshot();
  void signal();
  // The host's calendar snapshot; an empty one once the host is gone.
  const nlohmann::json& calendarSnapshot() const;
  void saveSeen();
  void preferences(std::optional<nlohmann::json> patch);
  Task<void> requestPreferences(std::int64_t generation, std::optional<nlohmann::json> patch);
  std::optional<std::string> context(const nlohmann::json& calendar) const;
  bool eligible(const nlohmann::json& event, CalendarWire::Date now) const;
  std::string key(const nlohmann::json& event, const std::string& connector) const;
  bool fresh(const nlohmann::json& lastSynced) const;
  Task<void> validate(std::int64_t generation, std::string connector);
  Task<void> validateSteps(std::int64_t generation, const std::string& connector);
  void record(const std::string& key, CalendarWire::Date now);
  // The earliest stamp in `seen_` (a NaN one counts as earliest).
  void noteOldest();

  std::string workspace_;
  std::string actor_;
  Environment environment_;
  nlohmann::json snapshot_;
  SlotRevision revision_;
  std::optional<CalendarReminder> visible_;
  Seen seen_;
  std::optional<double> oldestSeen_;
  bool closed_ = false;
  std::int64_t version_ = 0;
  std::int64_t generation_ = 0;
  std::optional<CalendarWire::Date> lastAttempt_;
  std::optional<CalendarWire::Date> lastClock_;
  // The calendar's events by start, and the revision they were read at.
  std::optional<std::pair<std::uint64_t, CalendarUpcoming>> upcoming_;
  TaskHandle task_;
  TaskHandle preferenceTask_;
  TaskScope scope_;
};

}  // namespace norvale
