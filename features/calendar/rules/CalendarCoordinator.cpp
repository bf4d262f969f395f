/*
 * Keeps one workspace's calendar as a JSON snapshot and runs the requests that change it, one at a
 * time. A command hands its coroutine to run(), which marks the snapshot as loading and spawns
 * perform(); that awaits the coroutine, turns an exception into a status and message, and signals
 * the end. Connecting, choosing calendars and disconnecting lead into load(), which rereads
 * connectors, calendars and events. close() and disconnect() raise generation_, so a suspended
 * step finds itself outdated when it resumes. menuText() needs a receipt from a confirmed sync
 * that still matches menuEpoch_.
 */
#include "features/calendar/rules/CalendarCoordinator.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/async/Sleep.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "base/text/UnicodeText.h"
#include "features/calendar/rules/CalendarFailure.h"
#include "features/calendar/rules/CalendarList.h"
#include "features/calendar/rules/CalendarMenuDisplay.h"
#include "features/calendar/rules/CalendarObservationClock.h"
#include "features/calendar/rules/CalendarReminderCoordinator.h"
#include "features/calendar/rules/CalendarUpcoming.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kRefreshIntervalNS = 60'000'000'000;
// Twice the refresh interval, so a receipt outlasts the wait for the next refresh: that one is due
// about 60 s after the last attempt, while menuText() gives up at 120 s.
constexpr std::uint64_t kMenuFreshnessNS = 120'000'000'000;
constexpr auto kAuthorizationPoll = 2s;
constexpr auto kLongestAuthorization = 600s;

constexpr char kGeneralMessage[] =
    "カレンダーを更新できませんでした。接続を確認してやり直してください。";
constexpr char kConflictMessage[] = "同期状態が更新されました。もう一度更新してください。";
constexpr char kServiceMessage[] = "カレンダー連携の接続設定を確認してください。";
constexpr char kConsentHint[] =
    "Google で一度許可すると、次回から同じアカウントの予定が自動で同期されます。";
constexpr char kPermissionMessage[] = "カレンダーの読み取り権限を確認して再接続してください。";
constexpr char kBrowserMessage[] = "ブラウザを開けませんでした。もう一度お試しください。";
constexpr char kJoinOpenMessage[] = "会議を開けませんでした。もう一度「参加」を押してください。";
constexpr char kJoinNoteMessage[] =
    "会議は開きましたが、ノートを開けませんでした。「ノートを開く」から再試行してください。";

// Being [[noreturn]], it lets callers dereference pointers and optionals right after the check
// that calls it.
[[noreturn]] void invalidReply() {
  throw CalendarFailure(CalendarFailure::Kind::invalidResponse);
}

[[noreturn]] void fail(CalendarFailure::Kind kind) {
  throw CalendarFailure(kind);
}

// Idempotency key for a request that is not repeated; note requests take theirs from noteKey(), so
// that a retry sends the same one.
std::string newKey() {
  return crypto::UUID::random().lowercaseString();
}

// An empty array passes; a null pointer, a non-array or a single element that is not an object
// fails.
bool isListOfObjects(const json* value) {
  if (value == nullptr || !value->is_array()) return false;
  for (const json& each : *value)
    if (!each.is_object()) return false;
  return true;
}

// A missing member, 1 or "true" counts as false. The type test comes first because get<bool>()
// throws on a non-boolean.
bool isTrue(const json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

template <class Callback, class... Args>
void notify(const Callback& callback, Args&&... args) {
  // A copy: the callback may replace itself or close the coordinator.
  if (Callback copy = callback) copy(std::forward<Args>(args)...);
}

}  // namespace

CalendarCoordinator::CalendarCoordinator(Executor& executor, std::string workspace, Call call,
                                         std::function<bool(const std::string&)> openAuthorization,
                                         Clocks clocks)
    : workspace_(std::move(workspace)),
      call_(std::move(call)),
      openAuthorization_(std::move(openAuthorization)),
      clocks_(std::move(clocks)),
      snapshot_(empty()),
      scope_(executor) {
  // The fallback captures the executor by reference, so the executor has to outlive the
  // coordinator.
  if (!clocks_.wallNow) {
    clocks_.wallNow = [&executor] {
      return CalendarWire::Date(std::chrono::duration_cast<std::chrono::microseconds>(
          executor.clock().now(ClockKind::wall)));
    };
  }
  if (!clocks_.monotonicNow) clocks_.monotonicNow = &CalendarObservationClock::nowNS;
}

// scope_ is declared last in the class and so destroyed first: its tasks are cancelled while the
// members they use still exist. Keep it last when adding members.
CalendarCoordinator::~CalendarCoordinator() = default;

// The "reminders" member also marks a snapshot as this placeholder: the one load() builds for a
// connected calendar lacks it, and load() tests for that.
json CalendarCoordinator::empty() {
  return {{"reminders", CalendarReminderCoordinator::empty()},
          {"connections", json::array()},
          {"selectedConnectionID", nullptr},
          {"status", "DISCONNECTED"},
          {"loading", false},
          {"message", ""},
          {"calendars", json::array()},
          {"events", json::array()},
          {"lastSyncedAt", nullptr}};
}

// running_ covers the stretch in run() before task_ is assigned, when onChange may already
// re-enter. closed_ is not set back, so a closed coordinator stays non-idle.
bool CalendarCoordinator::idle() const {
  return !closed_ && !running_ && task_.isFinished();
}

// Asked after a co_await, since close() or disconnect() may have run meanwhile. If an operation
// started as generation 4 and disconnect() raised the count to 5, current(4) is false and the late
// reply is dropped.
bool CalendarCoordinator::current(std::int64_t generation) const {
  return !closed_ && generation_ == generation && !task_.isCancelled();
}

std::optional<std::uint64_t> CalendarCoordinator::clock() {
  const std::uint64_t reading = clocks_.monotonicNow();
  // A reading below the last one makes the receipt's age meaningless, so the receipt goes. After
  // 500, a reading of 400 gives nothing and lastObserved_ stays 500; readings count again from 500
  // on, an equal one included.
  if (reading != CalendarObservationClock::kUnusable &&
      (!lastObserved_ || reading >= *lastObserved_)) {
    lastObserved_ = reading;
    return reading;
  }
  withdrawMenu();
  return std::nullopt;
}

// Dropping the receipt alone would not be enough: a load under way could store a new one. The
// raised epoch no longer equals operationMenuEpoch_, which stops that.
void CalendarCoordinator::withdrawMenu() {
  ++menuEpoch_;
  menuReceipt_.reset();
}

// The revision moves before the callback runs, so an onChange that reads revision() sees the new
// value. menuText() also relies on it to know when its parsed dates are stale.
void CalendarCoordinator::signal() {
  revision_.bump();
  notify(onChange);
}

// Creates the key on first use and then returns the same one, so a note request repeated after a
// failure, or sent by openNote() after join(), carries the same idempotency key. load() drops keys
// of events that left the list.
std::string CalendarCoordinator::noteKey(const std::string& event) {
  auto found = noteKeys_.find(event);
  if (found == noteKeys_.end()) found = noteKeys_.emplace(event, newKey()).first;
  return found->second;
}

// The pointer leads into snapshot_ and is void once the snapshot is replaced, so look the event up
// again after a suspension.
const json* CalendarCoordinator::listedEvent(const std::string& id) const {
  const json* events = member(snapshot_, "events");
  if (!isListOfObjects(events)) return nullptr;
  for (const json& event : *events) {
    const std::string* eventID = stringAt(event, "id");
    if (eventID != nullptr && *eventID == id) return &event;
  }
  return nullptr;
}

// ---- The runner ----

void CalendarCoordinator::run(Operation operation) {
  if (!idle()) return;
  running_ = true;
  withdrawMenu();
  // Lets load() tell whether the menu was withdrawn during the operation. If clock() finds its
  // reading unusable on the next line, menuEpoch_ moves past this value and the operation leaves
  // no receipt.
  operationMenuEpoch_ = menuEpoch_;
  if (const auto now = clock()) lastAttempt_ = now;
  const std::int64_t generation = ++generation_;
  snapshot_["loading"] = true;
  snapshot_["message"] = "";
  signal();
  // The change notification may have closed, disconnected or started over;
  // those already put "running" and "loading" where they belong.
  if (closed_ || generation_ != generation || !running_) return;
  task_ = scope_.spawn(perform(std::move(operation), generation));
}

// The operation is taken by value, so the coroutine frame keeps the lambda and its captures alive
// while the work is suspended.
Task<void> CalendarCoordinator::perform(Operation operation, std::int64_t generation) {
  std::exception_ptr error;
  try {
    co_await operation(generation);
  } catch (const CancellationError&) {
    // Cancelled by close() or disconnect(), which already reset the state.
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  // An outdated operation must not even report its error: running_, task_ and the snapshot may
  // belong to a newer one by now.
  if (!current(generation)) co_return;
  if (error) {
    log::caught(log::Domain::calendar, "a calendar request failed", error);
    mapFailure(error);
  }
  pendingAuthorization_.reset();
  // Handle and flag are cleared before the signal, so idle() holds again and onChange can start
  // the next command. Code placed after that signal would run against the next operation's state.
  task_ = TaskHandle();
  running_ = false;
  // The end counts as an attempt too: an operation running from 0 s to 20 s puts the next
  // automatic refresh at 80 s, not 60 s.
  if (const auto now = clock()) lastAttempt_ = now;
  snapshot_["loading"] = false;
  signal();
}

// The order matters: the snapshot is emptied first, then the reauthorization code may replace the
// status, and the message comes last because empty() blanks it. A 403 with
// CALENDAR_REAUTH_REQUIRED thus ends as RECONNECT_REQUIRED, not UNAVAILABLE, with connector_
// cleared.
void CalendarCoordinator::mapFailure(std::exception_ptr error) {
  menuReceipt_.reset();
  // Null for errors other than an HTTP refusal, such as a reply that failed its checks. The
  // calendars and events shown so far then stay in place.
  const HTTPFailure* refusal = exceptionAs<HTTPFailure>(error);
  if (refusal != nullptr) {
    const std::int64_t status = refusal->status();
    if (status == 401 || status == 403 || status == 404) {
      connector_.reset();
      snapshot_ = empty();
      snapshot_["status"] = "UNAVAILABLE";
    } else if (status == 409) {
      // After a conflict the events go, but calendars, status and connector_ stay, so a later
      // refresh can read the current version and fill the list again.
      snapshot_["events"] = json::array();
      snapshot_["lastSyncedAt"] = nullptr;
    }
    if (refusal->safeCode() == "CALENDAR_REAUTH_REQUIRED") {
      snapshot_["calendars"] = json::array();
      snapshot_["status"] = "RECONNECT_REQUIRED";
    }
  }
  // Still CONNECTING means that the authorization failed, or the load right after it. In the
  // second case authorize() has already set connector_ and cleared primaryConsentRequired_, which
  // gives RECONNECT_REQUIRED.
  if (snapshot_["status"] == "CONNECTING") {
    snapshot_["status"] = primaryConsentRequired_ ? "CONSENT_REQUIRED"
                          : connector_            ? "RECONNECT_REQUIRED"
                                                  : "DISCONNECTED";
  }
  if (refusal != nullptr && refusal->status() == 503)
    snapshot_["message"] = kServiceMessage;
  else if (refusal != nullptr && refusal->status() == 409)
    snapshot_["message"] = kConflictMessage;
  else
    snapshot_["message"] = kGeneralMessage;
}

// ---- Start, load, refresh ----

void CalendarCoordinator::start() {
  // The idle test comes before the flag is set, so a call dropped because of a running operation
  // does not use up the one automatic attempt.
  if (!idle() || automaticConnectionAttempted_) return;
  automaticConnectionAttempted_ = true;
  run([this](std::int64_t generation) { return autoConnect(generation); });
}

Task<void> CalendarCoordinator::autoConnect(std::int64_t generation) {
  const json reply = co_await call_("/v1/calendar/auto-connect", "POST",
                                    json{{"workspace_id", workspace_}}, newKey(), {});
  if (!current(generation)) co_return;
  if (!keys(reply, {"status", "connector_id"})) invalidReply();
  const json* status = member(reply, "status");
  if (!oneOf(status, {"CONNECTED", "CONSENT_REQUIRED", "DISCONNECTED", "NOT_APPLICABLE"}))
    invalidReply();
  const json* connector = member(reply, "connector_id");
  const std::optional<std::string> id = CalendarWire::uuid(connector);
  // Null is accepted for a status without a connector, but a value that is not a UUID is refused.
  // CONNECTED needs the id as well, as checked below.
  if (!connector->is_null() && !id) invalidReply();
  const std::string& said = status->get_ref<const std::string&>();
  if (said == "CONNECTED") {
    if (!id) invalidReply();
    connector_ = *id;
    // Passing the id as required makes load() refuse a connector list that lacks the connector
    // just reported as connected.
    co_await load(generation, true, *id);
    co_return;
  }
  signedInGoogle_ = said != "NOT_APPLICABLE";
  // Set before load(), which reads it to choose between CONSENT_REQUIRED and DISCONNECTED when no
  // connector is listed.
  primaryConsentRequired_ = said == "CONSENT_REQUIRED";
  co_await load(generation, false, std::nullopt);
  // Applied after load() because that rewrites the status and message. It also overrides what
  // load() showed for some other listed connector.
  if (said == "CONSENT_REQUIRED" && current(generation)) {
    snapshot_["status"] = "CONSENT_REQUIRED";
    snapshot_["events"] = json::array();
    snapshot_["message"] = kConsentHint;
    signal();
  }
}

// Works down a chain: list the connectors, pick one, sync it if asked, then read its calendars and
// events. The snapshot keeps "loading" true throughout, since perform() clears it at the end.
// `required` names a connector that the list must contain.
Task<void> CalendarCoordinator::load(std::int64_t generation, bool sync,
                                     std::optional<std::string> required) {
  const json connectors = co_await call_("/v1/connectors", "GET", std::nullopt, std::nullopt,
                                         {{"workspace_id", workspace_}});
  if (!current(generation)) co_return;
  const json* items = member(connectors, "items");
  if (!isListOfObjects(items) || items->size() > 1000) invalidReply();

  json connections = json::array();
  // Runs parallel to connections, so an index into one fits the other. The pointers lead into
  // `connectors`, which stays unchanged in the coroutine frame.
  std::vector<const json*> candidates;
  std::set<std::string, std::less<>> ids;
  for (const json& item : *items) {
    if (!oneOf(member(item, "provider"), {"GOOGLE_CALENDAR"})) continue;
    if (oneOf(member(item, "status"), {"REVOKED"})) continue;
    std::optional<std::string> id = CalendarWire::uuid(member(item, "id"));
    std::optional<std::string> label = CalendarWire::text(member(item, "account_label"), 500);
    const json* status = member(item, "status");
    // One malformed Google Calendar entry refuses the whole reply, whereas other providers and
    // revoked connectors were passed over above without these checks.
    if (!id || !label || !oneOf(status, {"CONNECTED", "REAUTH_REQUIRED", "CAPABILITY_UNVERIFIED"}))
      invalidReply();
    if (!ids.insert(*id).second) invalidReply();
    connections.push_back({{"id", *id}, {"label", std::move(*label)}, {"status", *status}});
    candidates.push_back(&item);
  }
  if (required && !ids.contains(*required)) invalidReply();

  if (candidates.empty()) {
    connector_.reset();
    snapshot_ = empty();
    snapshot_["status"] = primaryConsentRequired_ ? "CONSENT_REQUIRED" : "DISCONNECTED";
    // empty() says false, but the operation is still under way until perform() finishes it.
    snapshot_["loading"] = true;
    signal();
    co_return;
  }

  // The one already shown while it is listed, else the first connected one,
  // else the first.
  const auto firstWhere = [&](const char* key, const std::string& value) {
    for (std::size_t i = 0; i < connections.size(); ++i)
      if (connections[i][key] == value) return std::optional<std::size_t>(i);
    return std::optional<std::size_t>();
  };
  std::optional<std::size_t> shown;
  if (connector_) shown = firstWhere("id", *connector_);
  // With nothing shown yet and statuses REAUTH_REQUIRED, CONNECTED, the second entry (index 1) is
  // chosen; with none connected it is index 0. The list is not empty here, so index 0 exists.
  const std::size_t chosen = shown.value_or(firstWhere("status", "CONNECTED").value_or(0));
  const std::optional<std::int64_t> connectorVersion =
      integer(member(*candidates[chosen], "version"), 1, kMaxSafeInteger);
  if (!connectorVersion) invalidReply();
  const std::string id = connections[chosen]["id"];
  connector_ = id;
  // Goes out as expected_version with the sync. The calendars reply replaces it below, and
  // saveSelection() and sendDisconnect() send that later value.
  version_ = *connectorVersion;

  // Such a connection is shown without asking for its calendars or events. connector_ stays set,
  // so disconnect() still works on it.
  if (connections[chosen]["status"] != "CONNECTED") {
    snapshot_ = empty();
    snapshot_["connections"] = std::move(connections);
    snapshot_["selectedConnectionID"] = id;
    snapshot_["status"] = "RECONNECT_REQUIRED";
    snapshot_["message"] = kPermissionMessage;
    signal();
    co_return;
  }

  std::optional<json> syncReply;
  if (sync) {
    syncReply = co_await call_("/v1/connectors/" + id + "/sync", "POST",
                               json{{"expected_version", version_}}, newKey(), {});
    if (!current(generation)) co_return;
  }
  const json calendarsReply =
      co_await call_("/v1/connectors/" + id + "/calendars", "GET", std::nullopt, std::nullopt, {});
  if (!current(generation)) co_return;
  CalendarList calendars = CalendarWire::calendars(calendarsReply, id);

  const CalendarWire::Date now = clocks_.wallNow();
  // The window runs from 30 days back (30 × 86,400 = 2,592,000 s) to 90 days ahead (90 × 86,400 =
  // 7,776,000 s). Both bounds come from one clock reading.
  json eventsReply =
      co_await call_("/v1/calendar/events", "GET", std::nullopt, std::nullopt,
                     {{"workspace_id", workspace_},
                      {"connector_id", id},
                      {"from", CalendarWire::write(now - std::chrono::seconds(2'592'000))},
                      {"to", CalendarWire::write(now + std::chrono::seconds(7'776'000))}});
  if (!current(generation)) co_return;
  // Read every minute, the list mostly comes back as it was: an equal reply
  // keeps the records it made last time, unchecked again and uncopied.
  const json* shownEvents = member(snapshot_, "events");
  // The count catches a list emptied since the last check, for instance by saveSelection() or a
  // 409: 12 records checked but 0 shown means the reply must be converted again.
  const bool sameEvents = checkedEvents_ && checkedEvents_->connector == id &&
                          shownEvents != nullptr && shownEvents->is_array() &&
                          shownEvents->size() == checkedEvents_->count &&
                          checkedEvents_->reply == eventsReply;
  json events;
  if (sameEvents) {
    // Leaves null in the snapshot until the list is put back below. No co_await may come in
    // between, or another caller would see the gap.
    events = std::move(snapshot_["events"]);
  } else {
    // Forgotten first, so a conversion that throws leaves no remembered reply behind. The reply is
    // copied into `checked` before it is moved from.
    checkedEvents_.reset();
    CheckedEvents checked{id, eventsReply, 0};
    events = CalendarWire::events(std::move(eventsReply), id);
    checked.count = events.size();
    checkedEvents_ = std::move(checked);
  }

  version_ = calendars.version;
  // An event still listed keeps its key, so a retry of its note request stays the same request;
  // keys of vanished events would otherwise pile up.
  std::erase_if(noteKeys_, [&](const auto& entry) {
    return std::none_of(events.begin(), events.end(),
                        [&](const json& event) { return event["id"] == entry.first; });
  });
  // A receipt needs a sync reply that agrees with the calendars reply on connector, version and
  // sync time, and an epoch unmoved since run(). A plain refresh(false) therefore leaves none, and
  // invalidateMenuReceipt() during the load prevents one.
  if (syncReply &&
      CalendarMenuDisplay::validSync(*syncReply, id, calendars.version, calendars.lastSyncedAt) &&
      operationMenuEpoch_ == menuEpoch_) {
    if (const auto now = clock()) menuReceipt_ = MenuReceipt{*now, menuEpoch_, id};
  }
  // An unchanged calendar only moves its sync time, which nothing shows:
  // the end of the operation, right after, tells of the snapshot.
  const bool unchanged = sameEvents && !snapshot_.contains("reminders") &&
                         snapshot_["status"] == "CONNECTED" &&
                         snapshot_["selectedConnectionID"] == id && snapshot_["loading"] == true &&
                         snapshot_["message"] == "" && snapshot_["connections"] == connections &&
                         snapshot_["calendars"] == calendars.calendars;
  if (unchanged) {
    snapshot_["events"] = std::move(events);
    snapshot_["lastSyncedAt"] = std::move(calendars.lastSyncedAt);
    co_return;
  }
  // Built without "reminders", which empty() includes. The next load sees from this that a full
  // snapshot is already showing and may take the short way above.
  snapshot_ = {{"connections", std::move(connections)},
               {"selectedConnectionID", id},
               {"status", "CONNECTED"},
               {"loading", true},
               {"message", ""},
               {"calendars", std::move(calendars.calendars)},
               {"events", std::move(events)},
               {"lastSyncedAt", std::move(calendars.lastSyncedAt)}};
  signal();
}

void CalendarCoordinator::refresh(bool sync) {
  if (!idle()) return;
  run([this, sync](std::int64_t generation) { return load(generation, sync, std::nullopt); });
}

void CalendarCoordinator::refreshIfNeeded() {
  if (closed_ || running_ || snapshot_["status"] != "CONNECTED") return;
  const std::optional<std::uint64_t> now = clock();
  if (!now) return;
  // The first comparison keeps the unsigned subtraction from wrapping. With the last attempt at
  // 100 s, 159 s is too early and 160 s is due.
  if (lastAttempt_ && (*now < *lastAttempt_ || *now - *lastAttempt_ < kRefreshIntervalNS)) return;
  if (!task_.isFinished()) return;
  refresh(true);
}

std::optional<std::string> CalendarCoordinator::menuText(CalendarWire::Date now,
                                                         std::string_view timeZone) {
  if (closed_ || running_) return std::nullopt;
  if (snapshot_["loading"] != false || snapshot_["status"] != "CONNECTED" ||
      snapshot_["message"] != "")
    return std::nullopt;
  // The epoch and connector must both match, so a receipt does not vouch for another connection's
  // events.
  if (!menuReceipt_ || menuReceipt_->epoch != menuEpoch_ || !connector_ ||
      *connector_ != menuReceipt_->connector)
    return std::nullopt;
  const std::optional<std::uint64_t> t = clock();
  // A receipt taken at 30 s serves up to, but not including, 150 s. The order test comes before
  // the unsigned subtraction.
  if (!t || *t < menuReceipt_->time || *t - menuReceipt_->time >= kMenuFreshnessNS)
    return std::nullopt;
  const json* events = member(snapshot_, "events");
  if (events == nullptr) return std::nullopt;
  // Asked every second of a list that changes about once a minute: its
  // dates are read once per snapshot.
  if (!upcoming_ || upcoming_->first != revision()) upcoming_.emplace(revision(), *events);
  if (!upcoming_->second.listOfObjects()) return std::nullopt;
  return CalendarMenuDisplay::text(*events, upcoming_->second, now, timeZone);
}

void CalendarCoordinator::invalidateMenuReceipt() {
  withdrawMenu();
}

// Final, and complete before the signal: onChange already finds the coordinator closed and the
// snapshot empty. The raised generation stops steps that resume despite the cancellation.
void CalendarCoordinator::close() {
  withdrawMenu();
  running_ = false;
  pendingAuthorization_.reset();
  closed_ = true;
  ++generation_;
  task_.cancel();
  task_ = TaskHandle();
  connector_.reset();
  noteKeys_.clear();
  snapshot_ = empty();
  signal();
}

// ---- Connection and selection ----

void CalendarCoordinator::connect(Account account) {
  run([this, account](std::int64_t generation) { return authorize(generation, account); });
}

Task<void> CalendarCoordinator::authorize(std::int64_t generation, Account account) {
  // After a NOT_APPLICABLE answer to the automatic connection, a request for the signed-in account
  // goes out as OTHER.
  const bool signedIn = account == Account::signedIn && signedInGoogle_;
  const json started = co_await call_("/v1/connectors/authorization", "POST",
                                      json{{"workspace_id", workspace_},
                                           {"provider", "GOOGLE_CALENDAR"},
                                           {"return_screen", "CALENDAR"},
                                           {"account_mode", signedIn ? "SIGNED_IN" : "OTHER"}},
                                      newKey(), {});
  if (!current(generation)) co_return;
  const std::optional<std::string> flow = CalendarWire::uuid(member(started, "flow_id"));
  const std::optional<std::string> url =
      CalendarWire::authorizationURL(member(started, "authorization_url"));
  const std::optional<CalendarWire::Date> expires =
      BridgeValues::date(member(started, "expires_at"));
  // The negated comparison also refuses a grant that expires at this very moment.
  if (!flow || !url || !expires || !(*expires > clocks_.wallNow())) invalidReply();
  // Never more than ten minutes, whatever the service grants.
  const CalendarWire::Date deadline = std::min(clocks_.wallNow() + kLongestAuthorization, *expires);
  pendingAuthorization_ = PendingAuthorization{generation, *url, deadline};
  snapshot_["status"] = "CONNECTING";
  signal();
  if (!openAuthorization_(*url)) fail(CalendarFailure::Kind::unavailable);
  // The browser callback may have closed the coordinator or taken long. If the generation is
  // outdated, perform() drops this error without showing it.
  if (!current(generation) || clocks_.wallNow() >= deadline)
    fail(CalendarFailure::Kind::authorizationFailed);

  for (;;) {
    // The pause is measured on the uptime clock but the deadline on the wall clock, so the
    // deadline is tested again after waking.
    co_await sleepFor(ClockKind::uptime, kAuthorizationPoll);
    if (!current(generation)) co_return;
    if (clocks_.wallNow() >= deadline) fail(CalendarFailure::Kind::authorizationFailed);
    const json poll = co_await call_("/v1/connectors/authorizations/" + *flow, "GET", std::nullopt,
                                     std::nullopt, {});
    if (!current(generation)) co_return;
    const std::string* polledFlow = stringAt(poll, "flow_id");
    const std::string* state = stringAt(poll, "state");
    if (polledFlow == nullptr || *polledFlow != *flow || state == nullptr) invalidReply();
    if (*state == "CONNECTED") {
      // From here reopenAuthorization() does nothing, although the status still reads CONNECTING
      // while load() runs.
      pendingAuthorization_.reset();
      const std::optional<std::string> connector = CalendarWire::uuid(member(poll, "connector_id"));
      if (!connector) invalidReply();
      primaryConsentRequired_ = false;
      connector_ = *connector;
      co_await load(generation, true, *connector);
      co_return;
    }
    // PENDING is the one state that keeps the loop going; an unknown state ends the authorization
    // like a refusal.
    if (*state != "PENDING") fail(CalendarFailure::Kind::authorizationFailed);
    if (!current(generation) || clocks_.wallNow() >= deadline)
      fail(CalendarFailure::Kind::authorizationFailed);
  }
}

// Bypasses run(), because the polling operation is still active and must go on. An expired entry
// is merely discarded here; the polling loop reports the failure itself.
void CalendarCoordinator::reopenAuthorization() {
  if (closed_ || task_.isFinished() || snapshot_["status"] != "CONNECTING" ||
      !pendingAuthorization_)
    return;
  if (pendingAuthorization_->generation != generation_) return;
  if (clocks_.wallNow() < pendingAuthorization_->deadline) {
    if (!openAuthorization_(pendingAuthorization_->url)) {
      snapshot_["message"] = kBrowserMessage;
      signal();
    }
    return;
  }
  pendingAuthorization_.reset();
}

void CalendarCoordinator::selectConnection(const std::string& id) {
  if (!idle()) return;
  const json* connections = member(snapshot_, "connections");
  if (!isListOfObjects(connections)) return;
  const json* chosen = nullptr;
  for (const json& connection : *connections) {
    const std::string* connectionID = stringAt(connection, "id");
    if (connectionID != nullptr && *connectionID == id) chosen = &connection;
  }
  if (chosen == nullptr) return;
  const bool connected = oneOf(member(*chosen, "status"), {"CONNECTED"});
  // Copied before the snapshot is emptied, since `connections` and `chosen` point into it. For the
  // same reason the status was read above.
  json kept = *connections;
  withdrawMenu();
  pendingAuthorization_.reset();
  connector_ = id;
  noteKeys_.clear();
  snapshot_ = empty();
  snapshot_["connections"] = std::move(kept);
  snapshot_["selectedConnectionID"] = id;
  snapshot_["status"] = connected ? "CONNECTED" : "RECONNECT_REQUIRED";
  signal();
  // The signal may have closed the coordinator or started another command. This refresh does not
  // sync, so menuText() stays empty until a later synchronised load.
  if (idle()) refresh(false);
}

// A selection with more than 10 ids, a repeated id or an unlisted one is dropped without a
// message. An empty list passes and deselects every calendar.
void CalendarCoordinator::select(const std::vector<std::string>& ids) {
  if (!connector_) return;
  const json* calendars = member(snapshot_, "calendars");
  if (!isListOfObjects(calendars) || ids.size() > 10) return;
  std::set<std::string, std::less<>> unique;
  for (const std::string& id : ids) {
    if (!unique.insert(id).second) return;
    const bool listed = std::any_of(calendars->begin(), calendars->end(), [&](const json& each) {
      const std::string* calendarID = stringAt(each, "id");
      return calendarID != nullptr && *calendarID == id;
    });
    if (!listed) return;
  }
  // Connector and list are captured by value, because run() signals before the operation starts
  // and the snapshot may change.
  run([this, connector = *connector_, ids, list = *calendars](std::int64_t generation) {
    return saveSelection(generation, connector, ids, list);
  });
}

Task<void> CalendarCoordinator::saveSelection(std::int64_t generation, std::string connector,
                                              std::vector<std::string> ids, json calendars) {
  co_await call_("/v1/connectors/" + connector + "/calendars", "PATCH",
                 json{{"expected_version", version_}, {"calendar_ids", ids}}, newKey(), {});
  if (!current(generation)) co_return;
  // The events shown belong to the old selection, so they go at once instead of staying until
  // load() brings the new ones.
  snapshot_["events"] = json::array();
  snapshot_["lastSyncedAt"] = nullptr;
  for (json& calendar : calendars) {
    const std::string* id = stringAt(calendar, "id");
    // With calendars A and B and ids {A}, A becomes selected and B does not.
    calendar["selected"] = std::find(ids.begin(), ids.end(), id ? *id : "") != ids.end();
  }
  snapshot_["calendars"] = std::move(calendars);
  signal();
  co_await load(generation, true, std::nullopt);
}

// Skips the idle test that other commands make: it cancels the running operation and raises the
// generation, then queues its own. connector_ stays set until the service has answered, so after
// an error such as a 503 the user can disconnect again.
void CalendarCoordinator::disconnect() {
  if (!connector_ || closed_) return;
  const std::string connector = *connector_;
  withdrawMenu();
  running_ = false;
  pendingAuthorization_.reset();
  primaryConsentRequired_ = false;
  ++generation_;
  task_.cancel();
  task_ = TaskHandle();
  snapshot_ = empty();
  snapshot_["status"] = "RECONNECT_REQUIRED";
  signal();
  run([this, connector](std::int64_t generation) { return sendDisconnect(generation, connector); });
}

Task<void> CalendarCoordinator::sendDisconnect(std::int64_t generation, std::string connector) {
  co_await call_("/v1/connectors/" + connector + "/disconnect", "POST",
                 json{{"expected_version", version_}}, newKey(), {});
  if (!current(generation)) co_return;
  connector_.reset();
  noteKeys_.clear();
  snapshot_ = empty();
  // Another connector may remain, so the list is read again; with connector_ cleared, load()
  // chooses afresh.
  co_await load(generation, false, std::nullopt);
  signal();
}

// ---- Join and open ----

std::optional<std::string> CalendarCoordinator::meetingOf(const json& reply) const {
  std::optional<std::string> id = CalendarWire::uuid(member(reply, "id"));
  const std::string* workspace = stringAt(reply, "workspace_id");
  // A meeting of another workspace, or one that is not ACTIVE, counts as none. join() answers that
  // with a message, openNote() with an invalid-reply error.
  if (!id || workspace == nullptr || *workspace != workspace_ ||
      !oneOf(member(reply, "lifecycle"), {"ACTIVE"}))
    return std::nullopt;
  return id;
}

void CalendarCoordinator::joinEvent(const std::string& id, std::function<bool()> canOpen,
                                    std::function<bool(const std::string&)> open) {
  if (!idle() || !connector_ || snapshot_["status"] != "CONNECTED") return;
  const json* event = listedEvent(id);
  if (event == nullptr || !isTrue(member(*event, "canJoin"))) return;
  // Tested before run(), so a join that is not possible neither shows loading nor sends a request.
  if (!CalendarWire::hasNotEnded(*event, clocks_.wallNow()) || !canOpen()) return;
  run([this, id, connector = *connector_, canOpen = std::move(canOpen), open = std::move(open)](
          std::int64_t generation) { return join(generation, id, connector, canOpen, open); });
}

// The parameters are taken by value, so they live in the coroutine frame across the two requests.
Task<void> CalendarCoordinator::join(std::int64_t generation, std::string id, std::string connector,
                                     std::function<bool()> canOpen,
                                     std::function<bool(const std::string&)> open) {
  const json reply = co_await call_("/v1/calendar/events/" + id + "/join", "POST",
                                    json{{"workspace_id", workspace_}, {"connector_id", connector}},
                                    std::nullopt, {});
  if (!current(generation) || connector_ != connector || !canOpen()) co_return;
  // Looked up anew, since the event may have changed or gone while the request was out. An event
  // that is gone, cancelled or over ends the join silently, before the reply is checked.
  const json* event = listedEvent(id);
  if (event == nullptr) co_return;
  const json* cancelled = member(*event, "cancelled");
  if (cancelled == nullptr || !cancelled->is_boolean() || cancelled->get<bool>()) co_return;
  if (!CalendarWire::hasNotEnded(*event, clocks_.wallNow())) co_return;

  // The reply must name the same event and connector that were asked for, so a link for something
  // else is not opened.
  if (!keys(reply, {"event_id", "connector_id", "meeting_url"}) ||
      CalendarWire::uuid(member(reply, "event_id")) != id ||
      CalendarWire::uuid(member(reply, "connector_id")) != connector)
    invalidReply();
  const std::optional<std::string> link = CalendarWire::meetingURL(member(reply, "meeting_url"));
  if (!link) invalidReply();
  if (!open(*link)) {
    // No signal is needed here, because perform() sends one when the operation ends.
    snapshot_["message"] = kJoinOpenMessage;
    co_return;
  }

  std::exception_ptr failure;
  std::optional<std::string> meeting;
  // The meeting is already open in the browser, so a failed note request is held back and gets its
  // own message instead of the general one.
  try {
    const json note = co_await call_("/v1/calendar/events/" + id + "/meeting", "POST",
                                     json{{"workspace_id", workspace_}}, noteKey(id), {});
    if (!current(generation) || !canOpen()) co_return;
    meeting = meetingOf(note);
  } catch (const CancellationError&) {
    // Passed on so that perform() treats it as a cancellation and not as a failed note.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (meeting) {
    notify(onOpenMeeting, *meeting);
    co_return;
  }
  if (!current(generation)) co_return;
  if (const HTTPFailure* refusal = exceptionAs<HTTPFailure>(failure)) {
    const std::int64_t status = refusal->status();
    // These refusals concern the connection itself, so they go to mapFailure(), which clears
    // connector_ and the snapshot.
    if (status == 401 || status == 403 || status == 404) std::rethrow_exception(failure);
  }
  log::caught(log::Domain::calendar, "the event's note could not be opened", failure);
  snapshot_["message"] = kJoinNoteMessage;
}

void CalendarCoordinator::openEvent(const std::string& id) {
  if (snapshot_["status"] != "CONNECTED" || !isListOfObjects(member(snapshot_, "events"))) return;
  bool found = false;
  for (const json& event : snapshot_["events"]) {
    const std::string* eventID = stringAt(event, "id");
    if (eventID == nullptr || *eventID != id) continue;
    // A cancelled event can still be opened if it already has a meeting id; one that is not
    // cancelled needs none, as the request below supplies it.
    if (!isTrue(member(event, "cancelled")) || CalendarWire::uuid(member(event, "meetingID"))) {
      found = true;
      break;
    }
  }
  if (!found) return;
  noteKey(id);
  run([this, id](std::int64_t generation) { return openNote(generation, id); });
}

Task<void> CalendarCoordinator::openNote(std::int64_t generation, std::string id) {
  const json note = co_await call_("/v1/calendar/events/" + id + "/meeting", "POST",
                                   json{{"workspace_id", workspace_}}, noteKey(id), {});
  if (!current(generation)) co_return;
  const std::optional<std::string> meeting = meetingOf(note);
  if (!meeting) invalidReply();
  // Called while running_ is still true, so a command that the callback issues through run() is
  // dropped; disconnect() and close() still take effect.
  notify(onOpenMeeting, *meeting);
}

bool CalendarCoordinator::adoptReminderEvent(const json& event, const std::string& connector) {
  // A record for another connector, or one arriving during an operation, is refused, and false
  // tells the caller that nothing changed.
  if (!idle() || !connector_ || *connector_ != connector || snapshot_["status"] != "CONNECTED")
    return false;
  const std::optional<std::string> id = CalendarWire::uuid(member(event, "id"));
  if (!id || !isListOfObjects(member(snapshot_, "events"))) return false;
  for (json& listed : snapshot_["events"]) {
    const std::string* listedID = stringAt(listed, "id");
    if (listedID == nullptr || *listedID != *id) continue;
    // The replaced record did not come from the confirmed sync, so the menu text waits for the
    // next one.
    withdrawMenu();
    listed = event;
    // The list no longer holds what the last reply's check made.
    checkedEvents_.reset();
    signal();
    return true;
  }
  return false;
}

}  // namespace norvale
