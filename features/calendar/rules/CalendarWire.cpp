/*
 * Checks calendar replies and turns them into the records the rest of the calendar reads, along
 * with the field formats both sides share. The single-field readers return nothing for a bad
 * value, whereas calendars() and events() throw a CalendarFailure, so a list is accepted whole or
 * not at all. events() reads names such as "start_at" and produces names such as "start";
 * hasNotEnded() expects the latter. Meeting links pass through one shared check, whose result
 * decides the provider and whether an event can be joined.
 */
#include "features/calendar/rules/CalendarWire.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/InternetDateTime.h"
#include "base/text/URLParts.h"
#include "base/text/UnicodeText.h"
#include "features/calendar/rules/CalendarFailure.h"
#include "features/calendar/rules/CalendarList.h"
#include "features/calendar/rules/CalendarTimeZone.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Being noreturn, it lets the callers dereference pointers and optionals right after a failed
// check has called it.
[[noreturn]] void invalid() {
  throw CalendarFailure(CalendarFailure::Kind::invalidResponse);
}

// No controls, no space, no DEL, no backslash: bytes of multi-byte UTF-8
// sequences are all above 127, so a byte check is a scalar check.
bool plainLinkCharacters(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 33 || byte == 127 || c == '\\';
  });
}

// Changes ASCII letters alone and ignores the locale; bytes of multi-byte characters stay as they
// are.
std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// The limit counts bytes and is tested before the URL is split. The result is separate from
// `value`, so callers that need the original text fetch it from there again.
std::optional<URLParts> linkParts(const json* value, std::size_t maximumBytes) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() > maximumBytes || !plainLinkCharacters(text)) return std::nullopt;
  std::optional<URLParts> parts = splitURL(text);
  if (!parts || parts->scheme != "https" || parts->host.empty() || parts->userInfo ||
      parts->fragment)
    return std::nullopt;
  return parts;
}

bool meetingHost(const std::string& host) {
  if (host == CalendarWire::kGoogleMeetHost || host == CalendarWire::kTeamsWorkHost ||
      host == CalendarWire::kTeamsPersonalHost || host == CalendarWire::kZoomHost)
    return true;
  const std::string suffix = "." + std::string(CalendarWire::kZoomHost);
  // The leading dot in the suffix demands a real subdomain: a longer name that merely ends in the
  // same letters doesn't match. The length test refuses a host that is nothing but the suffix.
  return host.size() > suffix.size() && host.ends_with(suffix);
}

// A meeting link's text and its host in lower case: https on one of the
// meeting services' hosts, port 443 if any, no user or fragment.
struct MeetingLink {
  // Points into the JSON value the link was read from and is good only while that value stays in
  // place; `host` is a copy of its own.
  const std::string* url;
  std::string host;
};

// Nothing means "no usable link", not an error: events() accepts such an event and marks it as not
// joinable.
std::optional<MeetingLink> meetingLink(const json* value) {
  const std::optional<URLParts> parts = linkParts(value, 2048);
  if (!parts || parts->ipLiteral) return std::nullopt;
  std::string host = lowered(parts->host);
  if (!meetingHost(host)) return std::nullopt;
  if (parts->port && portNumber(*parts->port) != 443) return std::nullopt;
  return MeetingLink{&value->get_ref<const std::string&>(), std::move(host)};
}

// Expects a lower-case host that meetingHost() accepts, since everything it doesn't recognise
// comes out as "ZOOM".
const char* providerOfHost(const std::string& host) {
  if (host == CalendarWire::kGoogleMeetHost) return "MEET";
  if (host == CalendarWire::kTeamsWorkHost || host == CalendarWire::kTeamsPersonalHost)
    return "TEAMS";
  return "ZOOM";
}

// The members of one event of the list, read in one pass over its keys
// instead of a search per key; absent members stay null.
struct EventMembers {
  const json* allDay = nullptr;
  const json* calendarName = nullptr;
  const json* cancelled = nullptr;
  const json* connectorID = nullptr;
  const json* endAt = nullptr;
  const json* endDate = nullptr;
  const json* id = nullptr;
  const json* meetingID = nullptr;
  const json* meetingURL = nullptr;
  const json* participantCount = nullptr;
  const json* startAt = nullptr;
  const json* startDate = nullptr;
  const json* timezone = nullptr;
  const json* title = nullptr;

  // The pointers refer to values inside `object`. An absent member leaves a null pointer, while a
  // member sent as JSON null gives a pointer to a null value; events() treats the two differently.
  explicit EventMembers(const json::object_t& object) {
    for (const auto& [key, value] : object)
      if (const json** slot = slotOf(key)) *slot = &value;
  }

 private:
  // Choosing by length first leaves at most three comparisons per key. A new name must go under
  // its exact length, as "end_date" does under 8, or it will read as absent.
  const json** slotOf(std::string_view key) {
    switch (key.size()) {
      case 2:
        return key == "id" ? &id : nullptr;
      case 5:
        return key == "title" ? &title : nullptr;
      case 6:
        return key == "end_at" ? &endAt : nullptr;
      case 7:
        return key == "all_day" ? &allDay : nullptr;
      case 8:
        if (key == "end_date") return &endDate;
        if (key == "start_at") return &startAt;
        return key == "timezone" ? &timezone : nullptr;
      case 9:
        return key == "cancelled" ? &cancelled : nullptr;
      case 10:
        if (key == "meeting_id") return &meetingID;
        return key == "start_date" ? &startDate : nullptr;
      case 11:
        return key == "meeting_url" ? &meetingURL : nullptr;
      case 12:
        return key == "connector_id" ? &connectorID : nullptr;
      case 13:
        return key == "calendar_name" ? &calendarName : nullptr;
      case 17:
        return key == "participant_count" ? &participantCount : nullptr;
      default:
        return nullptr;
    }
  }
};

const std::string* textOf(const json* value) {
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A text of at most `maximum` Unicode scalars.
bool fitsText(const json* value, std::size_t maximum) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  // A scalar takes at least one byte: a text no longer than the limit in
  // bytes needs no count.
  if (text.size() > maximum) {
    // For example, 400 characters of three bytes are 1,200 bytes, over a limit of 1,000, yet their
    // count of 400 fits.
    const std::optional<std::size_t> count = unicodeScalarCount(text);
    return count && *count <= maximum;
  }
  // Short texts are counted too, because a text for which no count can be given is refused at any
  // length.
  return unicodeScalarCount(text).has_value();
}

// Zero padding gives years 0 to 9999 a fixed width, so comparing two such texts as strings orders
// them by date. hasNotEnded() and events() depend on that.
std::string dayText(std::chrono::year_month_day day) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return buffer;
}

}  // namespace

std::optional<std::string> CalendarWire::uuid(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (!crypto::UUID::isCanonical(text)) return std::nullopt;
  return text;
}

std::string CalendarWire::write(Date date) {
  // Rounds down, also before 1970: half a second before the epoch is written as
  // 1969-12-31T23:59:59Z.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::hh_mm_ss time(seconds - day);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02dZ", static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return dayText(std::chrono::year_month_day(day)) + buffer;
}

std::optional<std::string> CalendarWire::dateOnly(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // Plain digit arithmetic is enough here, as the loop above has refused everything but digits.
  const auto number = [&](std::size_t from, std::size_t count) {
    int result = 0;
    for (std::size_t i = from; i < from + count; ++i) result = result * 10 + (text[i] - '0');
    return result;
  };
  // These types accept impossible values without complaint; ok() below finds them. "2026-02-30"
  // passes the digit test and is refused there.
  const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // Year 0000 has no Gregorian text of its own here: it is refused with the
  // impossible days.
  if (!day.ok() || number(0, 4) == 0 || dayText(day) != text) return std::nullopt;
  return text;
}

std::optional<std::string> CalendarWire::text(const json* value, std::size_t maximum) {
  if (!fitsText(value, maximum)) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> CalendarWire::authorizationURL(const json* value) {
  const std::optional<URLParts> parts = linkParts(value, 8192);
  // The host must match exactly, with no lowering of case, and any port is refused, even 443. The
  // query isn't looked at.
  if (!parts || parts->host != kGoogleAccountsHost || parts->path != "/o/oauth2/v2/auth" ||
      parts->port)
    return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> CalendarWire::meetingURL(const json* value) {
  const std::optional<MeetingLink> link = meetingLink(value);
  if (!link) return std::nullopt;
  // Returns the text as it was sent; the lower-cased host serves for the check alone.
  return *link->url;
}

// Looks at the host without checking that it is a meeting service's, so the answer means something
// only for a URL that meetingURL() has accepted.
std::optional<std::string> CalendarWire::meetingProvider(std::string_view url) {
  const std::optional<URLParts> parts = splitURL(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  return providerOfHost(lowered(parts->host));
}

// Takes a record made by events(), not an item of the reply. Whatever can't be read counts as
// ended.
bool CalendarWire::hasNotEnded(const json& event, Date now) {
  const json* allDay = member(event, "allDay");
  if (allDay != nullptr && allDay->is_boolean() && allDay->get<bool>()) {
    const std::string* end = stringAt(event, "end");
    const std::string* zone = stringAt(event, "timezone");
    if (end == nullptr || zone == nullptr) return false;
    const auto today = CalendarTimeZone::day(std::chrono::floor<std::chrono::seconds>(now), *zone);
    if (!today) return false;
    // The end day is exclusive. An event on 7 January ends on "2026-01-08": on the 7th, in the
    // event's own zone, it is still running, and from the 8th it is over.
    return dayText(*today) < *end;
  }
  const std::optional<Date> end = BridgeValues::date(member(event, "end"));
  // An event ending exactly now has ended.
  return end && *end > now;
}

CalendarList CalendarWire::calendars(const json& reply, std::string_view connector) {
  const std::optional<std::string> replyConnector = uuid(member(reply, "connector_id"));
  // A reply for another connector is refused even if it is otherwise well formed.
  if (!replyConnector || *replyConnector != connector) invalid();
  const std::optional<std::int64_t> version = integer(member(reply, "version"), 1, kMaxSafeInteger);
  if (!version) invalid();
  const json* items = member(reply, "items");
  if (items == nullptr || !items->is_array() || items->size() > 100) invalid();
  const json* lastSynced = member(reply, "last_synced_at");
  // Null is accepted, a missing member is not.
  if (lastSynced == nullptr || !(lastSynced->is_null() || BridgeValues::date(*lastSynced)))
    invalid();

  CalendarList list{.version = *version, .calendars = json::array(), .lastSyncedAt = *lastSynced};
  std::set<std::string, std::less<>> seen;
  for (const json& item : *items) {
    if (!item.is_object()) invalid();
    std::optional<std::string> id = uuid(member(item, "id"));
    // insert() reports false for an id already in the set, so a repeated calendar refuses the
    // whole list. The set keeps its own copy, which allows the id to be moved into the record
    // below.
    if (!id || !seen.insert(*id).second) invalid();
    std::optional<std::string> name = text(member(item, "name"), 1000);
    const json* selected = member(item, "selected");
    if (!name || selected == nullptr || !selected->is_boolean()) invalid();
    list.calendars.push_back(
        {{"id", std::move(*id)}, {"name", std::move(*name)}, {"selected", *selected}});
  }
  return list;
}

json CalendarWire::events(const json& reply, std::string_view connector) {
  // The other overload takes its argument apart, so a constant reply is copied first.
  return events(json(reply), connector);
}

// Rewrites the items in place and moves the array out. After a failure some items may already be
// converted, so the reply must not be used again either way.
json CalendarWire::events(json&& reply, std::string_view connector) {
  if (!reply.is_object()) invalid();
  json* items = nullptr;
  const json* cursor = nullptr;
  for (auto& [key, value] : reply.get_ref<json::object_t&>()) {
    if (key == "items") items = &value;
    if (key == "next_cursor") cursor = &value;
  }
  if (items == nullptr || !items->is_array() || items->size() > 1000) invalid();
  // The cursor must be present and null: a reply that announces a further page is refused, not
  // taken as a partial list.
  if (cursor == nullptr || !cursor->is_null()) invalid();

  // Views into the records' ids, whose texts stay where the reply put them:
  // sorted once at the end to find a repeated id.
  std::vector<std::string_view> ids;
  // The views stay valid only while the id strings are neither copied elsewhere nor changed, so
  // items are moved, not rebuilt, until the check at the end.
  ids.reserve(items->size());
  // A reply names few zones; asking ICU once per zone keeps the check cheap.
  std::set<std::string, std::less<>> knownZones;
  for (json& item : *items) {
    if (!item.is_object()) invalid();
    json::object_t& members = item.get_ref<json::object_t&>();
    // Has to be read before any member is taken out of the item below.
    const EventMembers read(members);
    const json* cancelled = read.cancelled;
    if (cancelled == nullptr || !cancelled->is_boolean()) invalid();
    const std::string* zone = textOf(read.timezone);
    if (zone == nullptr) invalid();
    if (!knownZones.contains(*zone)) {
      if (!CalendarTimeZone::known(*zone)) invalid();
      knownZones.insert(*zone);
    }
    const std::string* id = textOf(read.id);
    if (id == nullptr || !crypto::UUID::isCanonical(*id)) invalid();
    const std::string* itemConnector = textOf(read.connectorID);
    if (itemConnector == nullptr || !crypto::UUID::isCanonical(*itemConnector) ||
        *itemConnector != connector)
      invalid();
    if (!fitsText(read.title, 2000) || !fitsText(read.calendarName, 1000)) invalid();
    const json* allDay = read.allDay;
    if (allDay == nullptr || !allDay->is_boolean()) invalid();
    const json* meeting = read.meetingID;
    // Null stands for an event without a meeting; leaving the member out is an error.
    if (meeting == nullptr) invalid();
    if (!meeting->is_null()) {
      const std::string* meetingText = textOf(meeting);
      if (meetingText == nullptr || !crypto::UUID::isCanonical(*meetingText)) invalid();
    }

    const bool wholeDays = allDay->get<bool>();
    if (wholeDays) {
      const std::optional<std::string> startDay = dateOnly(read.startDate);
      const std::optional<std::string> endDay = dateOnly(read.endDate);
      // Whole days need an end after the start, as the end day is exclusive: a one-day event runs
      // from "2026-01-07" to "2026-01-08", and equal days are refused.
      if (!startDay || !endDay || !(*startDay < *endDay)) invalid();
    } else {
      const std::optional<Date> startDate = BridgeValues::date(read.startAt);
      const std::optional<Date> endDate = BridgeValues::date(read.endAt);
      // Unlike whole days, a timed event may end at the moment it starts.
      if (!startDate || !endDate || *startDate > *endDate) invalid();
    }

    // A missing or unsuitable link doesn't refuse the event; `provider` stays null and `canJoin`
    // false.
    const std::optional<MeetingLink> link = meetingLink(read.meetingURL);
    const json* participants = read.participantCount;
    if (participants == nullptr) invalid();
    json count = nullptr;
    if (!participants->is_null()) {
      const std::optional<std::int64_t> number = integer(participants, 0, 1000);
      if (!number) invalid();
      count = *number;
    }
    json provider = nullptr;
    if (link) provider = providerOfHost(link->host);
    const bool canJoin = link.has_value() && !cancelled->get<bool>();

    // The record takes the checked members' own nodes under their new
    // names, in sorted key order, each appended at the end: nothing is
    // copied and no insertion point is searched for. What the record does
    // not name (the connector, the link, the other kind's dates, unknown
    // keys) goes with the reply.
    json::object_t record;
    const auto take = [&](std::string_view from, const char* to) {
      // extract() must not be given end(), so a name taken here needs a check above that refuses
      // the item when it is absent.
      auto node = members.extract(members.find(from));
      node.key() = to;
      record.insert(record.end(), std::move(node));
    };
    take("all_day", "allDay");
    take("calendar_name", "calendarName");
    // Stands before "cancelled" because keys sort by byte and "J" comes before "c".
    record.emplace_hint(record.end(), "canJoin", canJoin);
    take("cancelled", "cancelled");
    take(wholeDays ? "end_date" : "end_at", "end");
    take("id", "id");
    take("meeting_id", "meetingID");
    take("participant_count", "participantCount");
    // rbegin() is "participantCount" because that is the greatest key so far, so this line must
    // directly follow its take().
    record.rbegin()->second = std::move(count);
    record.emplace_hint(record.end(), "provider", std::move(provider));
    take(wholeDays ? "start_date" : "start_at", "start");
    take("timezone", "timezone");
    take("title", "title");
    // The id's text keeps its place: the node moved, not the string.
    ids.push_back(record.find("id")->second.get_ref<const std::string&>());
    // Moving the map hands over its nodes, so the views in `ids` still point at live strings. What
    // was left in `members` is destroyed here, and pointers in `read` to those values end with it.
    members = std::move(record);
  }
  std::sort(ids.begin(), ids.end());
  // Sorting brings equal ids together, so comparing neighbours finds every repeat: a, b, a becomes
  // a, a, b.
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) invalid();
  return std::move(*items);
}

}  // namespace norvale
