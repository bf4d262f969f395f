/*
 * Turns the calendar's local event list into at most one visible reminder, and keeps the
 * preferences that allow it. tick() does the cheap local checks and starts validate() only when an
 * unseen event is due; validateSteps() then asks the service again, hands the event to the host
 * and records its key in `seen_`. Preferences requests and validations share `generation_`:
 * starting either raises it, and a reply that finds it moved is dropped. No reminder appears
 * before start() or set() has brought a valid reply, because enabled() is false until then.
 * Snapshot changes go through changedSnapshot() and reach the listener through signal().
 */
#include "features/calendar/rules/CalendarReminderCoordinator.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/async/CancellationError.h"
#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/calendar/rules/CalendarFailure.h"
#include "features/calendar/rules/CalendarList.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kPreferencesPath[] = "/v1/calendar/reminder-preferences";
constexpr char kPreferencesMessage[] =
    "通知設定を保存・取得できませんでした。設定を更新してください。";
constexpr std::size_t kMostSeenKeys = 10000;
// Seven days: 7 * 24 * 3600 = 604,800 seconds.
constexpr double kSeenLifetimeSeconds = 604800;
constexpr auto kRetryAfter = 10s;
constexpr auto kLeadTime = 60s;
constexpr auto kFreshSync = 120s;

// A missing or non-boolean value does not count as false, so an event without "allDay" or
// "cancelled" gets no reminder.
bool holdsFalse(const json* value) {
  return value != nullptr && value->is_boolean() && !value->get<bool>();
}

double secondsSince1970(CalendarWire::Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// At most three distinct meeting application codes.
bool validApps(const std::vector<std::string>& apps) {
  if (apps.size() > 3) return false;
  std::set<std::string_view> distinct;
  for (const std::string& app : apps)
    if (!oneOf(app, {"MEET", "ZOOM", "TEAMS"}) || !distinct.insert(app).second) return false;
  return true;
}

std::optional<std::vector<std::string>> appsOf(const json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> apps;
  for (const json& each : *value) {
    if (!each.is_string()) return std::nullopt;
    apps.push_back(each.get<std::string>());
  }
  if (!validApps(apps)) return std::nullopt;
  return apps;
}

std::string textAt(const json& object, std::string_view key) {
  const std::string* text = stringAt(object, key);
  return text != nullptr ? *text : std::string();
}

template <class Callback, class... Args>
auto callCopy(const Callback& callback, Args&&... args) {
  // A copy: the callback may replace itself or close the coordinator.
  Callback copy = callback;
  return copy(std::forward<Args>(args)...);
}

}  // namespace

// `seen_` is read through `environment_`, which the class declares earlier and so has ready by
// then. `scope_` is declared last and thus destroyed first, while the members its tasks use still
// exist.
CalendarReminderCoordinator::CalendarReminderCoordinator(Executor& executor, std::string workspace,
                                                         std::string actor, Environment environment)
    : workspace_(std::move(workspace)),
      actor_(std::move(actor)),
      environment_(std::move(environment)),
      snapshot_(empty()),
      seen_(environment_.host ? environment_.host->loadSeenReminders() : Seen{}),
      scope_(executor) {
  noteOldest();
}

CalendarReminderCoordinator::~CalendarReminderCoordinator() = default;

json CalendarReminderCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"enabled", false},
          {"disabledApps", json::array()},
          {"message", ""}};
}

bool CalendarReminderCoordinator::enabled() const {
  // A message left by a failed read or save turns reminders off until a new request clears it,
  // whatever "enabled" says. "loading" is not asked here; tick() itself waits for a running
  // request.
  return snapshot_.value("loaded", json()) == true && snapshot_.value("enabled", json()) == true &&
         snapshot_.value("message", json()) == "";
}

bool CalendarReminderCoordinator::stillCurrent(std::int64_t generation) const {
  return !closed_ && environment_.current() && generation_ == generation;
}

void CalendarReminderCoordinator::cancelValidation() {
  // Only a running validation moves the generation: raising it on every
  // blocked tick would make every preferences reply stale.
  if (!task_.isFinished()) {
    ++generation_;
    task_.cancel();
  }
  task_ = TaskHandle();
}

void CalendarReminderCoordinator::hide() {
  if (!visible_) return;
  // Cleared before the host is told, so a host that calls back into hide() ends at the check above
  // instead of being told twice.
  visible_.reset();
  if (CalendarReminderHost* host = environment_.host.get()) host->presentReminder(std::nullopt);
}

json& CalendarReminderCoordinator::changedSnapshot() {
  revision_.bump();
  return snapshot_;
}

const json& CalendarReminderCoordinator::calendarSnapshot() const {
  static const json none = json::object();
  const CalendarReminderHost* host = environment_.host.get();
  return host != nullptr ? host->calendarSnapshot() : none;
}

void CalendarReminderCoordinator::saveSeen() {
  if (CalendarReminderHost* host = environment_.host.get()) host->saveSeenReminders(seen_);
}

void CalendarReminderCoordinator::signal() {
  if (onChange) callCopy(onChange);
}

// ---- Preferences ----

void CalendarReminderCoordinator::start() {
  preferences(std::nullopt);
}

void CalendarReminderCoordinator::set(bool enabled, const std::vector<std::string>& disabled) {
  if (!validApps(disabled)) return;
  preferences(json{{"expected_version", version_},
                   {"meeting_notifications", enabled},
                   {"notification_disabled_apps", disabled}});
}

void CalendarReminderCoordinator::preferences(std::optional<json> patch) {
  if (closed_ || !environment_.current() || !preferenceTask_.isFinished()) return;
  // Raised before the cancel, so a validation that still resumes finds itself stale. It was
  // started under the old preferences and must not present anything.
  const std::int64_t generation = ++generation_;
  task_.cancel();
  task_ = TaskHandle();
  hide();
  json& snapshot = changedSnapshot();
  snapshot["loading"] = true;
  snapshot["message"] = "";
  signal();
  // hide() and signal() may re-enter. If a listener called close() or started a request of its
  // own, the generation has moved, and spawning here as well would make two requests.
  if (closed_ || generation_ != generation) return;
  preferenceTask_ = scope_.spawn(requestPreferences(generation, std::move(patch)));
}

Task<void> CalendarReminderCoordinator::requestPreferences(std::int64_t generation,
                                                           std::optional<json> patch) {
  try {
    const bool save = patch.has_value();
    const json reply = co_await environment_.call(
        kPreferencesPath, save ? "PATCH" : "GET", std::move(patch),
        save ? std::optional<std::string>(crypto::UUID::random().lowercaseString()) : std::nullopt,
        {{"workspace_id", workspace_}});
    if (stillCurrent(generation)) {
      const std::optional<std::int64_t> version =
          integer(member(reply, "version"), 0, kMaxSafeInteger);
      const json* wanted = member(reply, "meeting_notifications");
      const auto apps = appsOf(member(reply, "notification_disabled_apps"));
      // Everything is checked before a member changes, so a refused reply leaves the earlier
      // version and apps in place. A member beyond these three refuses the reply too.
      if (!keys(reply, {"version", "meeting_notifications", "notification_disabled_apps"}) ||
          !version || wanted == nullptr || !wanted->is_boolean() || !apps)
        throw CalendarFailure(CalendarFailure::Kind::invalidResponse);
      version_ = *version;
      changedSnapshot() = {{"loaded", true},
                           {"loading", true},
                           {"enabled", *wanted},
                           {"disabledApps", *apps},
                           {"message", ""}};
    }
  } catch (const CancellationError&) {
    co_return;
  } catch (...) {
    if (stillCurrent(generation)) {
      log::caught(log::Domain::calendar, "the reminder preferences were not read or saved",
                  std::current_exception());
      changedSnapshot()["message"] = kPreferencesMessage;
    }
  }
  // Even a stale reply ends its own request: left set, it would refuse
  // every later read and save of this session.
  if (closed_ || preferenceTask_.isFinished()) co_return;
  // Reset before signal(), so a listener that calls start() or set() is not refused because of
  // this finished request.
  preferenceTask_ = TaskHandle();
  changedSnapshot()["loading"] = false;
  signal();
}

// ---- Rules ----

std::optional<std::string> CalendarReminderCoordinator::context(const json& calendar) const {
  if (!oneOf(member(calendar, "status"), {"CONNECTED"}) ||
      !holdsFalse(member(calendar, "loading")) || !oneOf(member(calendar, "message"), {""}))
    return std::nullopt;
  return CalendarWire::uuid(member(calendar, "selectedConnectionID"));
}

bool CalendarReminderCoordinator::eligible(const json& event, CalendarWire::Date now) const {
  // The window first: one look-up turns away nearly every event. The tests
  // only ever all hold, so their order does not change the outcome.
  const auto start = BridgeValues::date(member(event, "start"));
  // For a start at 08:01:00 the window runs from 08:00:00 inclusive to 08:01:00 exclusive.
  if (!start || now < *start - kLeadTime || now >= *start) return false;
  if (!holdsFalse(member(event, "allDay")) || !holdsFalse(member(event, "cancelled"))) return false;
  const std::optional<std::int64_t> participants =
      integer(member(event, "participantCount"), 2, kMaxSafeInteger);
  if (!participants) return false;
  const auto end = BridgeValues::date(member(event, "end"));
  if (!end || *end <= *start) return false;
  const std::string* provider = stringAt(event, "provider");
  const json* disabled = member(snapshot_, "disabledApps");
  if (provider != nullptr && disabled != nullptr && disabled->is_array()) {
    for (const json& app : *disabled)
      if (app.is_string() && app.get_ref<const std::string&>() == *provider) return false;
  }
  return true;
}

std::string CalendarReminderCoordinator::key(const json& event,
                                             const std::string& connector) const {
  // The start is part of the key, so a meeting that is moved can be announced again. It is hashed
  // as text: two spellings of one instant give two keys.
  return crypto::sha256Hex(actor_ + "|" + workspace_ + "|" + connector + "|" + textAt(event, "id") +
                           "|" + textAt(event, "start"));
}

bool CalendarReminderCoordinator::fresh(const json& lastSynced) const {
  const auto synced = BridgeValues::date(lastSynced);
  if (!synced) return false;
  // A stamp 120 seconds old still passes, one of 121 does not. One in the future has a negative
  // age and is refused, so it leads to a sync.
  const auto age = environment_.now() - *synced;
  return age >= CalendarWire::Date::duration::zero() && age <= kFreshSync;
}

// ---- Tick ----

void CalendarReminderCoordinator::tick(bool allowed) {
  const json& calendar = calendarSnapshot();
  const CalendarWire::Date now = environment_.now();
  // `lastClock_` keeps the later time, so reminders pause until the clock catches up: after
  // 08:00:50, a tick at 08:00:20 stops here and one at 08:00:50 goes on.
  if (lastClock_ && now < *lastClock_) {
    cancelValidation();
    hide();
    return;
  }
  lastClock_ = now;
  const std::optional<std::string> connector = context(calendar);
  if (closed_ || !environment_.current() || !enabled() || !allowed || !connector) {
    cancelValidation();
    hide();
    return;
  }
  static const json kNoEvents = json::array();
  const json* listed = member(calendar, "events");
  const json& events = listed != nullptr && listed->is_array() ? *listed : kNoEvents;

  if (visible_) {
    // The key covers the start, so a meeting that is moved loses its reminder, as does one that
    // begins, is cancelled or leaves the list.
    const bool stillListed = std::any_of(events.begin(), events.end(), [&](const json& event) {
      return event.is_object() && textAt(event, "id") == visible_->id &&
             key(event, *connector) == visible_->key && eligible(event, now);
    });
    if (!stillListed) hide();
  }
  if (!preferenceTask_.isFinished() || !task_.isFinished() || visible_) return;
  if (!holdsFalse(member(calendar, "loading"))) return;
  if (lastAttempt_ && now - *lastAttempt_ < kRetryAfter) return;

  const double nowSeconds = secondsSince1970(now);
  // Nothing can have expired while the oldest stamp is younger than the
  // lifetime: the scan of up to 10,000 keys runs only when one may go.
  if (!oldestSeen_ || !(nowSeconds - *oldestSeen_ < kSeenLifetimeSeconds)) {
    const std::size_t before = seen_.size();
    // Written as "not younger" so that a NaN stamp, for which the comparison is false, is erased
    // too. A stamp in the future has a negative age and stays.
    std::erase_if(seen_, [&](const auto& entry) {
      const double age = nowSeconds - entry.second;
      return !(age < kSeenLifetimeSeconds);
    });
    noteOldest();
    if (seen_.size() != before) saveSeen();
  }

  // Only an event starting within the lead time can be due: found by its
  // start among the events read once per snapshot, not by reading every
  // event's dates each second.
  const std::optional<std::uint64_t> revision =
      environment_.host ? environment_.host->calendarRevision() : std::nullopt;
  if (!revision || !upcoming_ || upcoming_->first != *revision)
    upcoming_.emplace(revision.value_or(0), events);
  bool found = false;
  for (const CalendarUpcoming::Entry& entry : upcoming_->second.startingIn(now, now + kLeadTime)) {
    if (entry.index >= events.size()) continue;
    const json& event = events[entry.index];
    if (eligible(event, now) && !seen_.contains(key(event, *connector))) {
      found = true;
      break;
    }
  }
  if (!found) return;
  // Stamped when the attempt starts, so a failed or refused one also waits the 10 seconds.
  lastAttempt_ = now;
  // No preferences request runs at this point, so moving the shared generation makes none of its
  // replies stale.
  const std::int64_t generation = ++generation_;
  task_ = scope_.spawn(validate(generation, *connector));
}

// `connector` is taken by value because validateSteps() only refers to it: this frame keeps it
// alive across the waits. A failure records nothing, so a later tick tries again.
Task<void> CalendarReminderCoordinator::validate(std::int64_t generation, std::string connector) {
  try {
    co_await validateSteps(generation, connector);
  } catch (const CancellationError&) {
  } catch (...) {
    if (stillCurrent(generation)) hide();
  }
  // After a newer start or a cancel, `task_` may belong to other work and is left alone.
  if (generation_ == generation) task_ = TaskHandle();
}

Task<void> CalendarReminderCoordinator::validateSteps(std::int64_t generation,
                                                      const std::string& connector) {
  const auto sameConnector = [&] { return context(calendarSnapshot()) == connector; };
  const std::string calendarsPath = "/v1/connectors/" + connector + "/calendars";
  json reply = co_await environment_.call(calendarsPath, "GET", std::nullopt, std::nullopt, {});
  if (!stillCurrent(generation) || !sameConnector()) co_return;
  CalendarList calendars = CalendarWire::calendars(reply, connector);
  // A sync older than 120 seconds is renewed first. The sync's own reply is not used; the second
  // read of the calendars must show a recent time, or the run ends.
  if (!fresh(calendars.lastSyncedAt)) {
    co_await environment_.call("/v1/connectors/" + connector + "/sync", "POST",
                               json{{"expected_version", calendars.version}},
                               crypto::UUID::random().lowercaseString(), {});
    if (!stillCurrent(generation) || !sameConnector()) co_return;
    reply = co_await environment_.call(calendarsPath, "GET", std::nullopt, std::nullopt, {});
    if (!stillCurrent(generation)) co_return;
    calendars = CalendarWire::calendars(reply, connector);
    if (!fresh(calendars.lastSyncedAt)) co_return;
  }

  // The range is wider than the lead time: at 08:00:01 it asks for 07:59:01 to 08:02:01, and
  // eligible() narrows it with the clock as it stands after the reply.
  const CalendarWire::Date now = environment_.now();
  json eventsReply =
      co_await environment_.call("/v1/calendar/events", "GET", std::nullopt, std::nullopt,
                                 {{"workspace_id", workspace_},
                                  {"connector_id", connector},
                                  {"from", CalendarWire::write(now - 60s)},
                                  {"to", CalendarWire::write(now + 120s)}});
  if (!stillCurrent(generation)) co_return;
  // The waits took time: a stamp 118 seconds old at the first check may be past 120 by now, and
  // the user may have chosen another calendar.
  if (!enabled() || !sameConnector() || !fresh(calendars.lastSyncedAt)) co_return;
  const json events = CalendarWire::events(std::move(eventsReply), connector);

  // Pointers into `events`, which stays unchanged to the end; no wait follows in which it could
  // go.
  std::vector<const json*> candidates;
  for (const json& event : events)
    if (eligible(event, environment_.now()) && !seen_.contains(key(event, connector)))
      candidates.push_back(&event);
  if (candidates.empty()) co_return;
  // Compared as text, where 2027-01-15T08:00:40Z comes before 2027-01-15T08:00:50Z. Equal starts
  // fall back to the lower id.
  std::stable_sort(candidates.begin(), candidates.end(), [](const json* a, const json* b) {
    return std::pair(textAt(*a, "start"), textAt(*a, "id")) <
           std::pair(textAt(*b, "start"), textAt(*b, "id"));
  });
  const json& chosen = *candidates.front();
  if (!stillCurrent(generation) || !fresh(calendars.lastSyncedAt) ||
      !eligible(chosen, environment_.now()) || !sameConnector())
    co_return;
  // The calendar must take the event before the panel shows it; a refusal leaves nothing visible
  // and nothing recorded.
  CalendarReminderHost* host = environment_.host.get();
  if (host == nullptr || !host->adoptValidatedEvent(chosen, connector)) co_return;

  const json* canJoin = member(chosen, "canJoin");
  CalendarReminder reminder{
      .id = textAt(chosen, "id"),
      .connector = connector,
      .title = textAt(chosen, "title"),
      .start = textAt(chosen, "start"),
      .canJoin = canJoin != nullptr && canJoin->is_boolean() && canJoin->get<bool>(),
      .key = key(chosen, connector)};
  // Set before the host is asked, so a dismiss() from inside the call finds it.
  visible_ = reminder;
  host = environment_.host.get();
  if (host != nullptr && host->presentReminder(reminder)) {
    // Recorded only after the host accepted; a refused reminder stays unseen and may come again
    // after 10 seconds.
    record(reminder.key, environment_.now());
  } else if (visible_ == reminder) {
    visible_.reset();
  }
}

void CalendarReminderCoordinator::noteOldest() {
  oldestSeen_.reset();
  for (const auto& [key, time] : seen_)
    if (!oldestSeen_ || !(time >= *oldestSeen_)) oldestSeen_ = time;
}

void CalendarReminderCoordinator::record(const std::string& key, CalendarWire::Date now) {
  seen_[key] = secondsSince1970(now);
  if (seen_.size() > kMostSeenKeys) {
    // With 10,003 keys the excess is 3: nth_element moves the three oldest to the front, in no
    // order, without sorting the rest. The pairs copy the keys, as the map entries are erased in
    // the loop.
    std::vector<std::pair<double, std::string>> byTime;
    for (const auto& [seenKey, time] : seen_) byTime.emplace_back(time, seenKey);
    std::nth_element(byTime.begin(), byTime.begin() + (byTime.size() - kMostSeenKeys),
                     byTime.end());
    for (std::size_t i = 0; i < byTime.size() - kMostSeenKeys; ++i) seen_.erase(byTime[i].second);
  }
  noteOldest();
  saveSeen();
}

void CalendarReminderCoordinator::dismiss() {
  // The key was recorded when the reminder was shown, so it does not return.
  hide();
}

void CalendarReminderCoordinator::close() {
  // Set first, so that whatever hide() or signal() calls back finds the coordinator closed.
  // Nothing opens it again.
  closed_ = true;
  ++generation_;
  task_.cancel();
  task_ = TaskHandle();
  preferenceTask_.cancel();
  preferenceTask_ = TaskHandle();
  hide();
  changedSnapshot() = empty();
  signal();
}

}  // namespace norvale
