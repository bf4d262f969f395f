#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;

// The double's calendars: per workspace one Google Calendar connector
// ("taro@example.jp", two calendars), its events seeded by the double's
// clock at installation (one starting two minutes later with three
// participants and a Zoom link, an all-day one, a cancelled one), browser
// authorization flows, meeting notes made from events (one per idempotency
// key) and the reminder preferences. Thread-safe: handlers use it on the
// serving thread, tests on their own.
class CalendarStore {
 public:
  CalendarStore();
  ~CalendarStore();
  CalendarStore(const CalendarStore&) = delete;
  CalendarStore& operator=(const CalendarStore&) = delete;

  // The auto-connect answer: "CONNECTED" (the default), "CONSENT_REQUIRED",
  // "DISCONNECTED" or "NOT_APPLICABLE".
  void setAutoConnect(const std::string& status);
  // The connector of `workspace` (made on first use), for tests.
  std::string connectorOf(const std::string& workspace);
  std::int64_t versionOf(const std::string& workspace);
  // Replaces the workspace's events with `count` timed ones.
  void seedManyEvents(const std::string& workspace, int count);
  // Adds a half-hour event with two participants starting `fromNow` seconds
  // from now (before now when negative) to the workspace's events.
  void addTimedEvent(const std::string& workspace, std::int64_t fromNow, const std::string& title);
  // Takes every event of the workspace away.
  void clearEvents(const std::string& workspace);
  // The seeded event that starts soon.
  std::string soonEventOf(const std::string& workspace);
  // Moves that event to start `seconds` from now (half an hour long) and
  // answers its new start.
  std::time_t startSoonEventIn(const std::string& workspace, std::int64_t seconds);
  // The user finished (or refused) the browser authorization of `flow`.
  void completeAuthorization(const std::string& flow);
  void failAuthorization(const std::string& flow);
  // The flows started so far, oldest first.
  std::vector<std::string> flows() const;
  // Meeting notes made from events so far.
  int notesMade() const;
  // Makes the meeting note of an event in (workspace, user, the event's
  // title) and answers its id, so that the note can be opened; unset: the
  // note's id is new and no meeting exists behind it.
  void makeNotesWith(std::function<std::string(const std::string& workspace,
                                               const std::string& user, const std::string& title)>
                         maker);

 private:
  friend std::shared_ptr<CalendarStore> installCalendarRoutes(ServiceDouble&,
                                                              std::shared_ptr<SessionAccounts>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs, for a live bearer of `accounts` (workspace ids canonical):
//   POST  /v1/calendar/auto-connect {"workspace_id"}; key -> {"status","connector_id"}
//   GET   /v1/connectors?workspace_id=WS -> {"items":[{id,provider,status,account_label,version}]}
//   POST  /v1/connectors/{cid}/sync {"expected_version"}; key -> {connector_id,version,
//         synced_at,event_count}; 409 VERSION_CONFLICT when stale
//   GET   /v1/connectors/{cid}/calendars -> {connector_id,version,items,last_synced_at}
//   PATCH /v1/connectors/{cid}/calendars {"expected_version","calendar_ids"}; key
//   POST  /v1/connectors/{cid}/disconnect {"expected_version"}; key
//   POST  /v1/connectors/authorization {workspace_id,provider,return_screen,account_mode}; key
//         -> {flow_id,authorization_url,expires_at} (ten minutes)
//   GET   /v1/connectors/authorizations/{flow} -> {flow_id,state[,connector_id]}: PENDING until
//         the test completes it, then CONNECTED or FAILED; EXPIRED after its expiry
//   GET   /v1/calendar/events?workspace_id&connector_id&from&to -> {"items", "next_cursor": null}
//   POST  /v1/calendar/events/{eid}/join {workspace_id,connector_id} (no key) ->
//         {event_id,connector_id,meeting_url}; 404 without a link or for a cancelled event
//   POST  /v1/calendar/events/{eid}/meeting {workspace_id}; key -> {id,workspace_id,lifecycle}:
//         one note per key
//   GET and PATCH /v1/calendar/reminder-preferences?workspace_id=WS
// Failures beyond these (401, 403, 503, CALENDAR_REAUTH_REQUIRED, late replies) are scripted
// with ServiceDouble::script().
std::shared_ptr<CalendarStore> installCalendarRoutes(ServiceDouble& service,
                                                     std::shared_ptr<SessionAccounts> accounts);

}  // namespace norvale::servicedouble
