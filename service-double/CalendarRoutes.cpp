/*
 * Answers calendar requests from in-memory state that tests arrange through CalendarStore. Each
 * route installed here passes through one wrapper, which checks the bearer, takes the store's
 * mutex and then runs the handler. The test-side methods take the same mutex, so a test and the
 * serving thread see each other's changes whole. A workspace gets its connector, with calendars
 * and seeded events, the first time something asks Impl::connector for it. Changes to connectors
 * and preferences are guarded by version numbers: the caller sends the version it last saw, and a
 * different one is answered with 409.
 */
#include "service-double/CalendarRoutes.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/crypto/UUID.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;
using route_helpers::canonicalUUID;
using route_helpers::exactKeys;

using route_helpers::newID;

// Writes epoch seconds as UTC text, so 0 gives "1970-01-01T00:00:00Z". gmtime_r fills the local
// struct rather than a shared one, which matters because tests and the serving thread both get
// here. The text is 20 characters plus the terminator, well within the buffer.
std::string timeText(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The date part alone, for all-day events: 86399 still gives "1970-01-01" and 86400 gives
// "1970-01-02", because the day is cut in UTC.
std::string dayText(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

// Builds an event of 1800 seconds from `start`. Participants and link are json so that a caller
// can pass nullptr and have null in the reply; an event whose link is null cannot be joined. The
// timezone field is a label only, since both times are written in UTC.
json timedEvent(const std::string& connector, std::time_t start, const char* title,
                json participants, json link, bool cancelled = false) {
  return {{"id", newID()},
          {"connector_id", connector},
          {"title", title},
          {"calendar_name", "仕事"},
          {"all_day", false},
          {"timezone", "Asia/Tokyo"},
          {"cancelled", cancelled},
          {"start_at", timeText(start)},
          {"end_at", timeText(start + 1800)},
          {"meeting_id", nullptr},
          {"meeting_url", std::move(link)},
          {"participant_count", std::move(participants)}};
}

// One workspace's connector. It is kept after a disconnect, so its id stays the same for the life
// of the store.
struct Connector {
  std::string id = newID();
  // Turns to "REVOKED" on disconnect and back to "CONNECTED" when an authorization flow of the
  // workspace is completed.
  std::string status = "CONNECTED";
  // Goes up when calendars are chosen and on disconnect. A sync or a completed authorization
  // leaves it as it was.
  std::int64_t version = 1;
  // Null until the first sync, and sent as null until then.
  json lastSynced = nullptr;
  json calendars;
  json events = json::array();
  // Id of the seeded event that startSoonEventIn moves. It keeps its value when the events are
  // cleared or replaced, and then matches none of them.
  std::string soonEvent;
};

// A browser authorization under way. It leaves PENDING when a test completes or fails it, or when
// it is polled at or after `expires`.
struct Flow {
  std::string workspace;
  std::string state = "PENDING";
  std::time_t expires = 0;
};

// Reminder settings of one workspace, with a version of their own that is unrelated to the
// connector's.
struct Preferences {
  std::int64_t version = 1;
  bool enabled = true;
  json disabled = json::array();
};

// The parser is told not to throw, so malformed or empty text comes back as a discarded value.
// That case and valid JSON that is not an object, such as an array, both give nullopt, which the
// handlers turn into 400.
std::optional<json> bodyOf(const Request& request) {
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// Checks only that the key is there and is a canonical UUID. It does not remember keys: replays
// are recognised by the meeting route alone, through notesByKey.
bool keyed(const Request& request) {
  const std::optional<std::string> key = request.header("Idempotency-Key");
  return key && crypto::UUID::isCanonical(*key);
}

}  // namespace

// The state behind the store. The methods here do not lock; the caller must already hold `mutex`,
// and since it is not recursive, locking again inside them would hang.
class CalendarStore::Impl {
 public:
  mutable std::mutex mutex;
  // Sent back as it is by auto-connect. Only the exact text "CONNECTED" also makes a connector and
  // gives its id.
  std::string autoConnect = "CONNECTED";
  std::map<std::string, Connector> connectors;  // by workspace
  std::map<std::string, Flow> flows;
  // Flow ids in the order they were started, kept apart because the map above sorts by id.
  std::vector<std::string> flowOrder;
  // The finished reply for each idempotency key, so that a replay gets the same note.
  std::map<std::string, json> notesByKey;
  std::function<std::string(const std::string&, const std::string&, const std::string&)> noteMaker;
  // Filled with defaults on the first read or change of a workspace's preferences.
  std::map<std::string, Preferences> preferences;

  // Finds the workspace's connector or makes and seeds it. The reference stays good while other
  // workspaces are added, since std::map does not move its elements. Seeding happens once per
  // workspace and counts from that moment: the first event starts 120 seconds after the first use.
  Connector& connector(const std::string& workspace) {
    auto found = connectors.find(workspace);
    if (found != connectors.end()) return found->second;
    Connector& made = connectors[workspace];
    made.calendars = json::array({{{"id", newID()}, {"name", "仕事"}, {"selected", true}},
                                  {{"id", newID()}, {"name", "家族"}, {"selected", false}}});
    const std::time_t now = std::time(nullptr);
    json soon = timedEvent(made.id, now + 120, "定例ミーティング", 3,
                           "https://us02web.zoom.us/j/8123456789?pwd=seed");
    // The id has to be read before the next line moves the event away.
    made.soonEvent = soon["id"];
    made.events.push_back(std::move(soon));
    json allDay = timedEvent(made.id, now, "社内研修", nullptr, nullptr);
    // An all-day event carries dates in place of times, so the two fields timedEvent wrote are
    // taken out and start_date and end_date are set instead.
    allDay.erase("start_at");
    allDay.erase("end_at");
    allDay["all_day"] = true;
    // Its days are written as UTC days, so they are counted in UTC: in
    // Tokyo the evening (UTC) of its day is already its end day.
    allDay["timezone"] = "UTC";
    allDay["start_date"] = dayText(now);
    // UTC has no clock changes, so adding 86400 seconds gives the next date: a start of
    // "1970-01-01" ends on "1970-01-02".
    allDay["end_date"] = dayText(now + 86400);
    made.events.push_back(std::move(allDay));
    made.events.push_back(timedEvent(made.id, now + 7200, "中止になった打ち合わせ", 4,
                                     "https://meet.google.com/abc-defg-hij", true));
    return made;
  }

  // The connector `id`, with its workspace, when it exists and is not revoked.
  std::pair<std::string, Connector*> byID(const std::string& id) {
    // Walks all workspaces, because the map is keyed by workspace and not by connector id. The
    // status is not looked at, so a revoked connector is returned too and a route that cares must
    // check it. The pointer leads into the map and may be used only while the lock is held.
    for (auto& [workspace, each] : connectors)
      if (each.id == id) return {workspace, &each};
    return {"", nullptr};
  }

  json calendarsReply(const Connector& connector) const {
    return {{"connector_id", connector.id},
            {"version", connector.version},
            {"items", connector.calendars},
            {"last_synced_at", connector.lastSynced}};
  }

  // Looking the workspace up with operator[] stores the defaults when it is new, so a first read
  // answers version 1 with notifications on and no disabled apps.
  json preferencesReply(const std::string& workspace) {
    const Preferences& stored = preferences[workspace];
    return {{"version", stored.version},
            {"meeting_notifications", stored.enabled},
            {"notification_disabled_apps", stored.disabled}};
  }
};

CalendarStore::CalendarStore() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
CalendarStore::~CalendarStore() = default;

void CalendarStore::setAutoConnect(const std::string& status) {
  std::lock_guard lock(impl_->mutex);
  impl_->autoConnect = status;
}

// Makes the connector if need be, so a test can learn the id before any request has been sent.
std::string CalendarStore::connectorOf(const std::string& workspace) {
  std::lock_guard lock(impl_->mutex);
  return impl_->connector(workspace).id;
}

std::int64_t CalendarStore::versionOf(const std::string& workspace) {
  std::lock_guard lock(impl_->mutex);
  return impl_->connector(workspace).version;
}

std::string CalendarStore::soonEventOf(const std::string& workspace) {
  std::lock_guard lock(impl_->mutex);
  return impl_->connector(workspace).soonEvent;
}

// Starts are one minute apart from ten minutes on: a count of 3 gives events at 600, 660 and 720
// seconds from now, which overlap as each lasts half an hour. A count of zero or less leaves the
// list empty. The event that starts soon is dropped with the others.
void CalendarStore::seedManyEvents(const std::string& workspace, int count) {
  std::lock_guard lock(impl_->mutex);
  Connector& connector = impl_->connector(workspace);
  connector.events = json::array();
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < count; ++i)
    connector.events.push_back(timedEvent(connector.id, now + 600 + i * 60, "会議", 2,
                                          "https://teams.microsoft.com/l/meetup-join/x"));
}

// On a workspace not used before, the seeded events are made first and this one is added after
// them. It has no link, so joining it answers 404.
void CalendarStore::addTimedEvent(const std::string& workspace, std::int64_t fromNow,
                                  const std::string& title) {
  std::lock_guard lock(impl_->mutex);
  Connector& connector = impl_->connector(workspace);
  const std::time_t start = std::time(nullptr) + static_cast<std::time_t>(fromNow);
  connector.events.push_back(timedEvent(connector.id, start, title.c_str(), 2, nullptr));
}

// The connector is made before its events are emptied, so the seeded ones do not turn up on a
// later first use.
void CalendarStore::clearEvents(const std::string& workspace) {
  std::lock_guard lock(impl_->mutex);
  impl_->connector(workspace).events = json::array();
}

// Rewrites the event in place and keeps its id. If the event was cleared or replaced, nothing
// changes, yet the computed start is still returned.
std::time_t CalendarStore::startSoonEventIn(const std::string& workspace, std::int64_t seconds) {
  std::lock_guard lock(impl_->mutex);
  Connector& connector = impl_->connector(workspace);
  const std::time_t start = std::time(nullptr) + static_cast<std::time_t>(seconds);
  for (json& event : connector.events) {
    if (event["id"] != connector.soonEvent) continue;
    event["start_at"] = timeText(start);
    event["end_at"] = timeText(start + 1800);
  }
  return start;
}

// An unknown flow is ignored. Otherwise the flow becomes CONNECTED whatever its state was, and the
// workspace's connector is made or, if it was revoked, brought back under its old id and version.
void CalendarStore::completeAuthorization(const std::string& flow) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->flows.find(flow);
  if (found == impl_->flows.end()) return;
  found->second.state = "CONNECTED";
  Connector& connector = impl_->connector(found->second.workspace);
  connector.status = "CONNECTED";
}

// Touches the flow alone; a connector the workspace already has keeps its status.
void CalendarStore::failAuthorization(const std::string& flow) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->flows.find(flow);
  if (found != impl_->flows.end()) found->second.state = "FAILED";
}

std::vector<std::string> CalendarStore::flows() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->flowOrder;
}

// The maker runs later, inside the meeting route and with the store's mutex held, so it must not
// call this store's own methods: they would wait for that mutex forever.
void CalendarStore::makeNotesWith(
    std::function<std::string(const std::string&, const std::string&, const std::string&)> maker) {
  std::lock_guard lock(impl_->mutex);
  impl_->noteMaker = std::move(maker);
}

// Counts distinct idempotency keys, so a replayed request does not raise it.
int CalendarStore::notesMade() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->notesByKey.size());
}

std::shared_ptr<CalendarStore> installCalendarRoutes(ServiceDouble& service,
                                                     std::shared_ptr<SessionAccounts> accounts) {
  auto store = std::make_shared<CalendarStore>();
  // The handlers capture this raw pointer. It stays valid because the wrapper around each of them
  // also holds the shared store.
  auto* impl = store->impl_.get();
  // Every handler: a live bearer first; `handle` runs under the store's lock.
  const auto guarded = [store, accounts](auto handle) {
    return [store, accounts, handle](const Request& request) -> Reply {
      // Comes before the lock and the handler, so a request without a live bearer gets 401 even if
      // its body or ids are wrong too.
      if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
      std::lock_guard lock(store->impl_->mutex);
      return handle(request);
    };
  };
  // A missing workspace_id and one that is not a canonical UUID are treated alike; the callers
  // answer 400 for both.
  const auto workspaceQuery = [](const Request& request) -> std::optional<std::string> {
    auto found = request.query.find("workspace_id");
    if (found == request.query.end() || !crypto::UUID::isCanonical(found->second))
      return std::nullopt;
    return found->second;
  };

  service.route(
      "POST", "/v1/calendar/auto-connect", guarded([impl](const Request& request) {
        const auto body = bodyOf(request);
        // The order of these tests matters: the body must exist and have its keys before they are
        // read, since operator[] on a const json requires the key to be present.
        if (!body || !exactKeys(*body, {"workspace_id"}, {}) ||
            !canonicalUUID((*body)["workspace_id"]) || !keyed(request))
          return Reply::error(400, "INVALID_REQUEST");
        json connector = nullptr;
        // With another answer set, no connector is made and connector_id stays null.
        if (impl->autoConnect == "CONNECTED")
          connector = impl->connector((*body)["workspace_id"]).id;
        return Reply::json(200, {{"status", impl->autoConnect}, {"connector_id", connector}});
      }));

  service.route("GET", "/v1/connectors", guarded([impl, workspaceQuery](const Request& request) {
                  const auto workspace = workspaceQuery(request);
                  if (!workspace) return Reply::error(400, "INVALID_REQUEST");
                  json items = json::array();
                  // Uses find and not connector(), so listing does not create anything: an unused
                  // workspace gets an empty list. A disconnected connector is still listed, as
                  // REVOKED.
                  if (auto found = impl->connectors.find(*workspace);
                      found != impl->connectors.end()) {
                    const Connector& connector = found->second;
                    items.push_back({{"id", connector.id},
                                     {"provider", "GOOGLE_CALENDAR"},
                                     {"status", connector.status},
                                     {"account_label", "taro@example.jp"},
                                     {"version", connector.version}});
                  }
                  return Reply::json(200, {{"items", items}});
                }));

  service.route("POST", "/v1/connectors/{cid}/sync", guarded([impl](const Request& request) {
                  auto [workspace, connector] = impl->byID(request.pathParams.at("cid"));
                  // byID also finds revoked connectors, so this route turns them away itself.
                  if (connector == nullptr || connector->status == "REVOKED")
                    return Reply::error(404, "NOT_FOUND");
                  const auto body = bodyOf(request);
                  if (!body || !exactKeys(*body, {"expected_version"}, {}) || !keyed(request) ||
                      !(*body)["expected_version"].is_number_integer())
                    return Reply::error(400, "INVALID_REQUEST");
                  if ((*body)["expected_version"] != connector->version)
                    return Reply::error(409, "VERSION_CONFLICT");
                  // A sync only notes the time. Events and version stay as they are, so the same
                  // expected_version works for the next sync.
                  connector->lastSynced = route_helpers::nowText();
                  return Reply::json(200, {{"connector_id", connector->id},
                                           {"version", connector->version},
                                           {"synced_at", connector->lastSynced},
                                           {"event_count", connector->events.size()}});
                }));

  service.route("GET", "/v1/connectors/{cid}/calendars", guarded([impl](const Request& request) {
                  auto [workspace, connector] = impl->byID(request.pathParams.at("cid"));
                  if (connector == nullptr) return Reply::error(404, "NOT_FOUND");
                  return Reply::json(200, impl->calendarsReply(*connector));
                }));

  service.route("PATCH", "/v1/connectors/{cid}/calendars", guarded([impl](const Request& request) {
                  auto [workspace, connector] = impl->byID(request.pathParams.at("cid"));
                  if (connector == nullptr) return Reply::error(404, "NOT_FOUND");
                  const auto body = bodyOf(request);
                  if (!body || !exactKeys(*body, {"expected_version", "calendar_ids"}, {}) ||
                      !keyed(request) || !(*body)["calendar_ids"].is_array())
                    return Reply::error(400, "INVALID_REQUEST");
                  // The version's type is not tested above, so the text "1" simply differs from
                  // the number 1 and ends here as a conflict.
                  if ((*body)["expected_version"] != connector->version)
                    return Reply::error(409, "VERSION_CONFLICT");
                  // The list is the whole new choice, not an addition: calendars not named are
                  // deselected, and an empty list deselects them all. Repeated ids collapse in the
                  // set, and ids that match no calendar have no effect.
                  const std::set<std::string> chosen =
                      (*body)["calendar_ids"].get<std::set<std::string>>();
                  for (json& calendar : connector->calendars)
                    calendar["selected"] = chosen.contains(calendar["id"].get<std::string>());
                  // After a change from version 1 to 2, sending the same request again with
                  // expected_version 1 gets 409, even under the same idempotency key.
                  connector->version += 1;
                  return Reply::json(200, impl->calendarsReply(*connector));
                }));

  service.route("POST", "/v1/connectors/{cid}/disconnect", guarded([impl](const Request& request) {
                  auto [workspace, connector] = impl->byID(request.pathParams.at("cid"));
                  if (connector == nullptr) return Reply::error(404, "NOT_FOUND");
                  const auto body = bodyOf(request);
                  if (!body || !keyed(request)) return Reply::error(400, "INVALID_REQUEST");
                  if ((*body)["expected_version"] != connector->version)
                    return Reply::error(409, "VERSION_CONFLICT");
                  // Calendars and events are left in place, so both can still be read by connector
                  // id after the disconnect.
                  connector->status = "REVOKED";
                  connector->version += 1;
                  return Reply::json(200, {{"connector_id", connector->id}, {"status", "REVOKED"}});
                }));

  service.route(
      "POST", "/v1/connectors/authorization", guarded([impl](const Request& request) {
        const auto body = bodyOf(request);
        if (!body ||
            !exactKeys(*body, {"workspace_id", "provider", "return_screen", "account_mode"}, {}) ||
            !canonicalUUID((*body)["workspace_id"]) || !keyed(request))
          return Reply::error(400, "INVALID_REQUEST");
        const std::string flow = newID();
        const std::time_t expires = std::time(nullptr) + 600;
        // The flow remembers its workspace, because completeAuthorization is given only the flow
        // id. No connector is made yet.
        impl->flows[flow] = Flow{(*body)["workspace_id"], "PENDING", expires};
        impl->flowOrder.push_back(flow);
        return Reply::json(200, {{"flow_id", flow},
                                 {"authorization_url",
                                  "https://accounts.google.com/o/oauth2/v2/auth?state=" + flow},
                                 {"expires_at", timeText(expires)}});
      }));

  service.route("GET", "/v1/connectors/authorizations/{flow}",
                guarded([impl](const Request& request) {
                  const std::string id = request.pathParams.at("flow");
                  auto found = impl->flows.find(id);
                  if (found == impl->flows.end()) return Reply::error(404, "NOT_FOUND");
                  Flow& flow = found->second;
                  // Expiry is noticed only when the flow is polled: 599 seconds after the start it
                  // is still PENDING, from 600 on it is EXPIRED, and that is stored. A flow
                  // already completed or failed does not expire.
                  if (flow.state == "PENDING" && std::time(nullptr) >= flow.expires)
                    flow.state = "EXPIRED";
                  json reply = {{"flow_id", id}, {"state", flow.state}};
                  if (flow.state == "CONNECTED")
                    reply["connector_id"] = impl->connector(flow.workspace).id;
                  return Reply::json(200, reply);
                }));

  service.route("GET", "/v1/calendar/events",
                guarded([impl, workspaceQuery](const Request& request) {
                  const auto workspace = workspaceQuery(request);
                  const auto connector = request.query.find("connector_id");
                  // `from` and `to` must be present, but their values are not used: the reply
                  // holds all of the connector's events in one page.
                  if (!workspace || connector == request.query.end() ||
                      !request.query.contains("from") || !request.query.contains("to"))
                    return Reply::error(400, "INVALID_REQUEST");
                  auto [owner, found] = impl->byID(connector->second);
                  // A connector that belongs to a different workspace is answered like an unknown
                  // one.
                  if (found == nullptr || owner != *workspace)
                    return Reply::error(404, "NOT_FOUND");
                  return Reply::json(200, {{"items", found->events}, {"next_cursor", nullptr}});
                }));

  service.route("POST", "/v1/calendar/events/{eid}/join", guarded([impl](const Request& request) {
                  const auto body = bodyOf(request);
                  if (!body || !exactKeys(*body, {"workspace_id", "connector_id"}, {}) ||
                      !canonicalUUID((*body)["connector_id"]))
                    return Reply::error(400, "INVALID_REQUEST");
                  auto [owner, connector] = impl->byID((*body)["connector_id"].get<std::string>());
                  if (connector == nullptr || (*body)["workspace_id"] != owner)
                    return Reply::error(404, "NOT_FOUND");
                  for (const json& event : connector->events) {
                    if (event["id"] != request.pathParams.at("eid")) continue;
                    // Leaving the loop leads to the same 404 as an event that was not found, so
                    // cancelled events and events without a link look unknown to the caller.
                    if (event["cancelled"] == true || !event["meeting_url"].is_string()) break;
                    return Reply::json(200, {{"event_id", event["id"]},
                                             {"connector_id", connector->id},
                                             {"meeting_url", event["meeting_url"]}});
                  }
                  return Reply::error(404, "NOT_FOUND");
                }));

  service.route(
      "POST", "/v1/calendar/events/{eid}/meeting",
      guarded([impl, accounts](const Request& request) {
        const auto body = bodyOf(request);
        const std::optional<std::string> key = request.header("Idempotency-Key");
        if (!body || !exactKeys(*body, {"workspace_id"}, {}) || !keyed(request))
          return Reply::error(400, "INVALID_REQUEST");
        // The key alone decides. A replay gets the first note back even if it names another event
        // or workspace, and the maker is not called again.
        auto found = impl->notesByKey.find(*key);
        if (found == impl->notesByKey.end()) {
          const std::string workspace = (*body)["workspace_id"].is_string()
                                            ? (*body)["workspace_id"].get<std::string>()
                                            : std::string();
          // This title stays when no event has the id; a note is made all the same. The search
          // covers the events of all workspaces.
          std::string title = "会議";
          for (const auto& [owner, connector] : impl->connectors)
            for (const json& event : connector.events)
              if (event["id"] == request.pathParams.at("eid") && event["title"].is_string())
                title = event["title"].get<std::string>();
          // The wrapper does not pass on the user it found, so the accounts are asked again; if
          // the bearer has ended in between, the maker gets an empty user.
          const std::string id =
              impl->noteMaker
                  ? impl->noteMaker(workspace, accounts->userOf(request).value_or(""), title)
                  : newID();
          found = impl->notesByKey
                      .emplace(*key, json{{"id", id},
                                          {"workspace_id", (*body)["workspace_id"]},
                                          {"lifecycle", "ACTIVE"},
                                          {"event_id", request.pathParams.at("eid")}})
                      .first;
        }
        return Reply::json(200, found->second);
      }));

  service.route("GET", "/v1/calendar/reminder-preferences",
                guarded([impl, workspaceQuery](const Request& request) {
                  const auto workspace = workspaceQuery(request);
                  if (!workspace) return Reply::error(400, "INVALID_REQUEST");
                  return Reply::json(200, impl->preferencesReply(*workspace));
                }));

  service.route(
      "PATCH", "/v1/calendar/reminder-preferences",
      guarded([impl, workspaceQuery](const Request& request) {
        const auto workspace = workspaceQuery(request);
        const auto body = bodyOf(request);
        if (!workspace || !body || !keyed(request) ||
            !exactKeys(*body,
                       {"expected_version", "meeting_notifications", "notification_disabled_apps"},
                       {}) ||
            !(*body)["meeting_notifications"].is_boolean() ||
            !(*body)["notification_disabled_apps"].is_array())
          return Reply::error(400, "INVALID_REQUEST");
        // A new workspace starts from the defaults at version 1, so its first change must send
        // expected_version 1 and is answered with version 2.
        Preferences& stored = impl->preferences[*workspace];
        // Tested before anything is written, so a stale request leaves the stored preferences
        // untouched.
        if ((*body)["expected_version"] != stored.version)
          return Reply::error(409, "VERSION_CONFLICT");
        stored.version += 1;
        stored.enabled = (*body)["meeting_notifications"];
        // Replaces the earlier list as a whole, with the elements stored as they were sent.
        stored.disabled = (*body)["notification_disabled_apps"];
        return Reply::json(200, impl->preferencesReply(*workspace));
      }));
  // The caller shares this store with the installed handlers, so what a test sets on it shows in
  // the next reply.
  return store;
}

}  // namespace norvale::servicedouble
