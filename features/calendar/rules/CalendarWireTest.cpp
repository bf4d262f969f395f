/*
 * Checks the calendar's format rules by feeding hand-built JSON to the single-value readers,
 * hasNotEnded, the calendar list check and the event list check, then looks at two empty states.
 * The list tests start from a reply that passes and change one thing per case, so a refusal points
 * at that one change. Event replies come from timedItem wrapped by eventsReply, and refusals go
 * through refusesEvents. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/StrictJSON.h"
#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarFailure.h"
#include "features/calendar/rules/CalendarList.h"
#include "features/calendar/rules/CalendarWire.h"
#include "features/calendar/rules/SummaryNotificationCoordinator.h"

namespace norvale {
namespace {

using nlohmann::json;
using namespace std::chrono;

constexpr char kConnector[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// Differs from kConnector only in the last digit, so it is still a well-formed UUID. A reply
// carrying it can be refused only because it belongs to another connector.
constexpr char kOther[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3302";

// The civil fields are read as UTC, since sys_days counts days of the system clock. The
// microseconds term gives the sum microsecond precision.
CalendarWire::Date at(int y, unsigned m, unsigned d, int h, int min, int s, int micros = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s) +
         microseconds(micros);
}

// Pads n to twelve digits, which completes the last UUID group: 1 gives "…-a165-000000000001". The
// text is 36 characters plus the terminator, so it fits the 40-byte buffer. Different non-negative
// numbers give different ids, which the duplicate checks rely on.
std::string eventID(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "0f8fad5b-d9cb-469f-a165-%012d", n);
  return buffer;
}

// An event the check accepts as it stands; n changes only the id. The end time carries a fraction
// and a "+00:00" offset on purpose, so that a record which rewrote the time instead of keeping its
// text would show up.
json timedItem(int n) {
  return {{"id", eventID(n)},
          {"connector_id", kConnector},
          {"title", "定例"},
          {"calendar_name", "仕事"},
          {"all_day", false},
          {"timezone", "Asia/Tokyo"},
          {"cancelled", false},
          {"start_at", "2026-12-18T01:00:00Z"},
          {"end_at", "2026-12-18T02:00:00.5+00:00"},
          {"meeting_id", nullptr},
          {"meeting_url", "https://us02web.zoom.us/j/123?pwd=x"},
          {"participant_count", 3}};
}

// The null next_cursor marks the reply as the only page. It has to be present: leaving it out is
// refused as well.
json eventsReply(json items) {
  return {{"items", std::move(items)}, {"next_cursor", nullptr}};
}

// True only for a CalendarFailure of kind invalidResponse. Another kind gives false, and a
// different exception type escapes and fails the test. Because `reply` is const, this calls the
// overload that works on a copy, so callers can still dump the reply afterwards.
bool refusesEvents(const json& reply) {
  try {
    CalendarWire::events(reply, kConnector);
    return false;
  } catch (const CalendarFailure& failure) {
    return failure.kind() == CalendarFailure::Kind::invalidResponse;
  }
}

TEST(CalendarWire, SingleValueReaders) {
  const std::string id = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  EXPECT_EQ(CalendarWire::uuid(json(id)), id);
  // One wrong form each: an upper-case group, surrounding braces, no hyphens, a number, and JSON
  // null.
  for (const json& refused : {json("6BA7B810-9dad-11d1-80b4-00c04fd430c8"), json("{" + id + "}"),
                              json("6ba7b8109dad11d180b400c04fd430c8"), json(1), json(nullptr)})
    EXPECT_FALSE(CalendarWire::uuid(refused)) << refused.dump();
  // A bare nullptr picks the pointer overload, so this is the case of no value at all, unlike
  // json(nullptr) above, which is a value holding null.
  EXPECT_FALSE(CalendarWire::uuid(nullptr));

  const json leap = "2024-02-29";
  EXPECT_EQ(CalendarWire::dateOnly(&leap), "2024-02-29");
  // In order: a 29 February outside a leap year, month 13, a month without its leading zero,
  // full-width digits, year zero, and a number that merely looks like a date.
  for (const json& refused : {json("2023-02-29"), json("2024-13-01"), json("2024-1-01"),
                              json("２０２４-02-01"), json("0000-01-01"), json(20240229)})
    EXPECT_FALSE(CalendarWire::dateOnly(&refused)) << refused.dump();

  // Three characters but nine bytes in UTF-8. Accepting it at a limit of 3 and refusing it at 2
  // shows that scalars are counted, not bytes.
  const json three = "あいう";
  const json empty = "";
  // The byte 0xff never occurs in UTF-8, so the text is refused although it is far below the
  // limit. It is not printed on failure, since dump() throws on invalid UTF-8 by default.
  const json broken = std::string("\xff");
  EXPECT_EQ(CalendarWire::text(&three, 3), "あいう");
  EXPECT_FALSE(CalendarWire::text(&three, 2));
  // An empty text is a value, not an absence, even at a limit of 0.
  EXPECT_EQ(CalendarWire::text(&empty, 0), "");
  EXPECT_FALSE(CalendarWire::text(&broken, 10));
}

TEST(CalendarWire, AuthorizationURLIsOnlyTheGooglePage) {
  const json good = "https://accounts.google.com/o/oauth2/v2/auth?client_id=a&state=b";
  EXPECT_EQ(CalendarWire::authorizationURL(&good), good.get<std::string>());
  // The prefix is 47 characters, so the padding is 8146 and the full link 8193, one too long.
  // `longest` drops one character and lands on 8192, which is still accepted.
  const std::string padding(
      8193 - std::string("https://accounts.google.com/o/oauth2/v2/auth?q=").size(), 'a');
  const json longest =
      "https://accounts.google.com/o/oauth2/v2/auth?q=" + padding.substr(0, padding.size() - 1);
  EXPECT_TRUE(CalendarWire::authorizationURL(&longest));
  // The comparison is exact: an upper-case scheme or host, a trailing slash and even the default
  // port 443 are refused here, whereas meeting links are allowed the last and an upper-case host.
  // A space or backslash in the query also refuses the link.
  for (const json& refused :
       {json("http://accounts.google.com/o/oauth2/v2/auth"),
        json("HTTPS://accounts.google.com/o/oauth2/v2/auth"),
        json("https://Accounts.google.com/o/oauth2/v2/auth"),
        json("https://evil.example/o/oauth2/v2/auth"),
        json("https://accounts.google.com/o/oauth2/v2/auth/"),
        json("https://accounts.google.com:443/o/oauth2/v2/auth"),
        json("https://accounts.google.com/o/oauth2/v2/auth#x"),
        json("https://u:p@accounts.google.com/o/oauth2/v2/auth"),
        json("https://accounts.google.com/o/oauth2/v2/auth?a= b"),
        json("https://accounts.google.com/o/oauth2/v2/auth?a=\\"),
        json("https://accounts.google.com/o/oauth2/v2/auth?q=" + padding), json(1)})
    EXPECT_FALSE(CalendarWire::authorizationURL(&refused)) << refused.dump();
}

TEST(CalendarWire, MeetingLinksAndTheirProviders) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"https://us02web.zoom.us/j/1?pwd=a", "ZOOM"},
      {"https://zoom.us/j/1", "ZOOM"},
      {"https://MEET.google.com/abc-defg-hij", "MEET"},
      {"https://meet.google.com:443/abc", "MEET"},
      {"https://teams.microsoft.com/l/meetup-join/x", "TEAMS"},
      {"https://teams.live.com/meet/1", "TEAMS"},
  };
  for (const auto& [link, provider] : accepted) {
    const json value = link;
    const auto read = CalendarWire::meetingURL(&value);
    // Must be an ASSERT, because the next line dereferences `read`. The provider is asked for the
    // text meetingURL returned, as meetingProvider expects an accepted link.
    ASSERT_TRUE(read) << link;
    EXPECT_EQ(CalendarWire::meetingProvider(*read), provider) << link;
  }
  // "evilzoom.us" ends in the Zoom host without a dot before it, and "zoom.us.evil.example" only
  // begins with it, so neither a plain suffix nor a plain prefix comparison would do. The long
  // link has 24 + 2048 = 2072 characters.
  for (const json& refused :
       {json("https://meet.google.com:8443/abc"), json("https://meet.google.com/abc#frag"),
        json("http://meet.google.com/abc"), json("https://evilzoom.us/j/1"),
        json("https://zoom.us.evil.example/j/1"), json("https://user@zoom.us/j/1"),
        json("https://meet.google.com/" + std::string(2048, 'a')), json(nullptr)})
    EXPECT_FALSE(CalendarWire::meetingURL(&refused)) << refused.dump();
  EXPECT_FALSE(CalendarWire::meetingProvider("not a url"));
}

TEST(CalendarWire, HasNotEndedJudgesAllDayEventsInTheirOwnZone) {
  // 2026-12-18 15:30 UTC is already the 19th in Tokyo.
  const auto now = at(2026, 12, 18, 15, 30, 0);
  // In Tokyo, nine hours ahead, the 19th began at 15:00 UTC on the 18th, half an hour before
  // `now`, so the event is over. The same end day in UTC begins eight and a half hours after
  // `now`, so that event is still on.
  const json tokyoEndsToday = {{"allDay", true}, {"timezone", "Asia/Tokyo"}, {"end", "2026-12-19"}};
  const json tokyoEndsTomorrow = {
      {"allDay", true}, {"timezone", "Asia/Tokyo"}, {"end", "2026-12-20"}};
  const json utcEndsTomorrow = {{"allDay", true}, {"timezone", "UTC"}, {"end", "2026-12-19"}};
  // A zone that cannot be found counts as ended, however far away the end day is.
  const json unknownZone = {{"allDay", true}, {"timezone", "Mars/Base"}, {"end", "2099-01-01"}};
  EXPECT_FALSE(CalendarWire::hasNotEnded(tokyoEndsToday, now));
  EXPECT_TRUE(CalendarWire::hasNotEnded(tokyoEndsTomorrow, now));
  EXPECT_TRUE(CalendarWire::hasNotEnded(utcEndsTomorrow, now));
  EXPECT_FALSE(CalendarWire::hasNotEnded(unknownZone, now));

  const json timed = {{"allDay", false}, {"end", "2026-12-18T15:30:00Z"}};
  // The end is exclusive: at exactly 15:30:00 the event has ended, and one microsecond earlier it
  // has not.
  EXPECT_FALSE(CalendarWire::hasNotEnded(timed, now));
  EXPECT_TRUE(CalendarWire::hasNotEnded(timed, now - microseconds(1)));
  // An end that cannot be read counts as ended instead of throwing, also when the record has no
  // allDay key.
  EXPECT_FALSE(CalendarWire::hasNotEnded(json{{"end", "soon"}}, now - hours(1)));
}

TEST(CalendarWire, CalendarListIsCheckedWhole) {
  // Also covers the loosest accepted values: a null sync time and an empty calendar name.
  const json good = {
      {"connector_id", kConnector},
      {"version", 7},
      {"last_synced_at", nullptr},
      {"items", json::array({{{"id", eventID(1)}, {"name", ""}, {"selected", true}},
                             {{"id", eventID(2)}, {"name", "家族"}, {"selected", false}}})}};
  const CalendarList list = CalendarWire::calendars(good, kConnector);
  EXPECT_EQ(list.version, 7);
  EXPECT_TRUE(list.lastSyncedAt.is_null());
  EXPECT_EQ(list.calendars[1], (json{{"id", eventID(2)}, {"name", "家族"}, {"selected", false}}));

  json synced = good;
  synced["last_synced_at"] = "2026-12-18T01:00:00Z";
  EXPECT_EQ(CalendarWire::calendars(synced, kConnector).lastSyncedAt, "2026-12-18T01:00:00Z");

  std::vector<json> refused;
  json tooMany = good;
  tooMany["items"] = json::array();
  // The ids all differ, so only the count of 101 can cause the refusal.
  for (int i = 0; i < 101; ++i)
    tooMany["items"].push_back({{"id", eventID(i)}, {"name", "a"}, {"selected", true}});
  refused.push_back(tooMany);
  json repeated = good;
  repeated["items"][1]["id"] = eventID(1);
  refused.push_back(repeated);
  // Absent is not the same as null: the good reply has a null last_synced_at and passes.
  json noSync = good;
  noSync.erase("last_synced_at");
  refused.push_back(noSync);
  json other = good;
  other["connector_id"] = kOther;
  refused.push_back(other);
  json zeroVersion = good;
  zeroVersion["version"] = 0;
  refused.push_back(zeroVersion);
  json longName = good;
  longName["items"][0]["name"] = std::string(1001, 'a');
  refused.push_back(longName);
  json numberSelected = good;
  numberSelected["items"][0]["selected"] = 1;
  refused.push_back(numberSelected);
  for (const json& reply : refused)
    EXPECT_THROW(CalendarWire::calendars(reply, kConnector), CalendarFailure) << reply.dump();
}

TEST(CalendarWire, EventRecordsKeepReplyOrderAndDeriveJoinability) {
  // A cancelled event cannot be joined, yet it keeps its provider and meeting id in the record.
  json cancelled = timedItem(2);
  cancelled["cancelled"] = true;
  cancelled["meeting_id"] = eventID(99);
  json allDay = timedItem(3);
  allDay.erase("start_at");
  allDay.erase("end_at");
  allDay["all_day"] = true;
  allDay["start_date"] = "2026-12-18";
  allDay["end_date"] = "2026-12-19";
  // A link to another host does not refuse the event. The record just gets a null provider and
  // cannot be joined.
  allDay["meeting_url"] = "https://example.com/meeting";
  allDay["participant_count"] = nullptr;
  allDay["timezone"] = "UTC";
  json instant = timedItem(4);
  // A timed event may end at the moment it starts. An all-day event may not, as the refusal test
  // shows with sameDay.
  instant["end_at"] = instant["start_at"];
  instant.erase("meeting_url");

  const json records =
      CalendarWire::events(eventsReply({timedItem(1), cancelled, allDay, instant}), kConnector);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], (json{{"id", eventID(1)},
                              {"title", "定例"},
                              {"calendarName", "仕事"},
                              {"allDay", false},
                              {"timezone", "Asia/Tokyo"},
                              {"cancelled", false},
                              {"start", "2026-12-18T01:00:00Z"},
                              {"end", "2026-12-18T02:00:00.5+00:00"},
                              {"meetingID", nullptr},
                              {"canJoin", true},
                              {"provider", "ZOOM"},
                              {"participantCount", 3}}));
  EXPECT_EQ(records[1]["canJoin"], false);
  EXPECT_EQ(records[1]["provider"], "ZOOM");
  EXPECT_EQ(records[1]["meetingID"], eventID(99));
  EXPECT_EQ(records[2]["start"], "2026-12-18");
  EXPECT_EQ(records[2]["canJoin"], false);
  EXPECT_TRUE(records[2]["provider"].is_null());
  EXPECT_TRUE(records[2]["participantCount"].is_null());
  EXPECT_EQ(records[3]["start"], records[3]["end"]);
  // No events gives an empty array, not null.
  EXPECT_EQ(CalendarWire::events(eventsReply(json::array()), kConnector), json::array());
}

TEST(CalendarWire, EventListRefusesAnyBadFieldWhole) {
  const auto with = [](const char* key, json value) {
    json item = timedItem(1);
    item[key] = std::move(value);
    return item;
  };
  const auto without = [](const char* key) {
    json item = timedItem(1);
    item.erase(key);
    return item;
  };
  // The end day is exclusive, so equal start and end days would cover no day at all.
  json sameDay = timedItem(5);
  sameDay.erase("start_at");
  sameDay.erase("end_at");
  sameDay["all_day"] = true;
  sameDay["start_date"] = "2026-12-18";
  sameDay["end_date"] = "2026-12-18";
  const std::vector<json> badItems = {
      with("participant_count", 1001),
      with("participant_count", 2.5),
      with("participant_count", true),
      without("participant_count"),
      without("meeting_id"),
      with("meeting_id", "0F8FAD5B-D9CB-469F-A165-000000000001"),
      with("id", "0F8FAD5B-D9CB-469F-A165-000000000001"),
      with("connector_id", kOther),
      with("timezone", "Mars/Base"),
      with("timezone", ""),
      with("cancelled", nullptr),
      with("all_day", "false"),
      with("title", std::string(2001, 'a')),
      with("calendar_name", std::string(1001, 'a')),
      with("start_at", "2026-12-18T03:00:00Z"),
      with("end_at", "2026-12-18"),
      sameDay,
  };
  // Each bad item stands beside a good one, so skipping the bad item and returning the rest would
  // fail here. The good one has id 0, which the bad items do not use, so a duplicate id cannot be
  // the cause.
  for (const json& item : badItems)
    EXPECT_TRUE(refusesEvents(eventsReply({timedItem(0), item}))) << item.dump();

  EXPECT_TRUE(refusesEvents(eventsReply({timedItem(1), timedItem(1)})));
  // A cursor other than null announces a further page, which is refused rather than returning a
  // partial list. json::array is spelled out because a braced list holding a single json may be
  // taken as a copy of that value.
  EXPECT_TRUE(refusesEvents({{"items", json::array({timedItem(1)})}, {"next_cursor", "c2"}}));
  EXPECT_TRUE(refusesEvents({{"items", json::array({timedItem(1)})}}));
  json thousandAndOne = json::array();
  for (int i = 0; i < 1001; ++i) thousandAndOne.push_back(timedItem(i));
  EXPECT_TRUE(refusesEvents(eventsReply(thousandAndOne)));
  // Dropping the last entry leaves exactly 1000, the largest list accepted.
  thousandAndOne.erase(thousandAndOne.size() - 1);
  EXPECT_EQ(CalendarWire::events(eventsReply(thousandAndOne), kConnector).size(), 1000u);
}

// The records are made of the reply's own members: whatever else an item
// carries (the other kind's dates, the link, keys the service added) stays
// out, and each record holds exactly its twelve keys with the values read.
TEST(CalendarWire, EventRecordsHoldOnlyTheirOwnKeysWhateverTheItemCarries) {
  const json timedRecord = {{"allDay", false},
                            {"calendarName", "仕事"},
                            {"canJoin", true},
                            {"cancelled", false},
                            {"end", "2026-12-18T02:00:00.5+00:00"},
                            {"id", eventID(1)},
                            {"meetingID", nullptr},
                            {"participantCount", 3},
                            {"provider", "ZOOM"},
                            {"start", "2026-12-18T01:00:00Z"},
                            {"timezone", "Asia/Tokyo"},
                            {"title", "定例"}};
  // `item` changes the event sent and `record` makes the matching change to timedRecord. An empty
  // `record` therefore states that the extra input leaves no trace.
  struct Case {
    const char* name;
    std::function<void(json&)> item;
    std::function<void(json&)> record;
  };
  const std::vector<Case> cases = {
      {"as sent", [](json&) {}, [](json&) {}},
      {"added keys",
       [](json& item) {
         item["description"] = "議題";
         item["attendees"] = json::array({"a@example.jp"});
         item["etag"] = 7;
       },
       [](json&) {}},
      {"a timed event carrying whole days",
       [](json& item) {
         item["start_date"] = "2026-12-18";
         // Would be refused if it were read, so passing proves that a timed event's whole days are
         // ignored.
         item["end_date"] = "not a day";
       },
       [](json&) {}},
      {"a refused link", [](json& item) { item["meeting_url"] = "https://example.com/j/1"; },
       [](json& record) {
         record["canJoin"] = false;
         record["provider"] = nullptr;
       }},
      {"no link at all", [](json& item) { item.erase("meeting_url"); },
       [](json& record) {
         record["canJoin"] = false;
         record["provider"] = nullptr;
       }},
      {"an all-day event carrying times",
       [](json& item) {
         item["all_day"] = true;
         item["start_date"] = "2026-12-18";
         item["end_date"] = "2026-12-20";
         // The reverse case: an all-day event's times are not read, so even an unreadable one does
         // no harm.
         item["start_at"] = "garbage";
       },
       [](json& record) {
         record["allDay"] = true;
         record["start"] = "2026-12-18";
         record["end"] = "2026-12-20";
       }},
      {"a meeting and no count",
       [](json& item) {
         item["meeting_id"] = eventID(50);
         item["participant_count"] = nullptr;
       },
       [](json& record) {
         record["meetingID"] = eventID(50);
         record["participantCount"] = nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json item = timedItem(1);
    c.item(item);
    json expected = timedRecord;
    c.record(expected);
    // As the service's bytes arrive: through the strict parser, then moved in.
    json reply = StrictJSON::parse(eventsReply(json::array({item})).dump(), 1 << 20);
    const json records = CalendarWire::events(std::move(reply), kConnector);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], expected) << records[0].dump();
    EXPECT_EQ(records[0].size(), 12u);
    // Built afresh, because the earlier reply was used up by the move. This one skips the trip
    // through text and must give the same records.
    EXPECT_EQ(CalendarWire::events(eventsReply(json::array({item})), kConnector), records);
  }

  // A repeated id is found among many, wherever it stands.
  json items = json::array();
  for (int i = 0; i < 300; ++i) items.push_back(timedItem(i));
  // Repeats an id from the middle of the list, far from its first occurrence, so comparing
  // neighbours only would miss it.
  items.push_back(timedItem(150));
  EXPECT_TRUE(refusesEvents(eventsReply(items)));
  // The reply itself off shape.
  for (const json& reply :
       {json::array(), json("items"), json{{"items", {{"a", 1}}}, {"next_cursor", nullptr}},
        json{{"items", json::array({1})}, {"next_cursor", nullptr}}})
    EXPECT_TRUE(refusesEvents(reply)) << reply.dump();
}

TEST(CalendarWire, EmptyStatesCarryTheReminderPlaceholderAndTheStoredChoice) {
  const json calendar = CalendarCoordinator::empty();
  EXPECT_EQ(calendar.size(), 9u);
  EXPECT_EQ(calendar["status"], "DISCONNECTED");
  // With `loaded` false, the reminders hold defaults and not an answer.
  EXPECT_EQ(calendar["reminders"], (json{{"loaded", false},
                                         {"loading", false},
                                         {"enabled", false},
                                         {"disabledApps", json::array()},
                                         {"message", ""}}));
  // Without a stored choice the notifications count as off; a stored true is kept, while the
  // authorization still starts as unchecked.
  EXPECT_EQ(summaryNotificationEmpty(std::nullopt)["enabled"], false);
  EXPECT_EQ(summaryNotificationEmpty(true)["enabled"], true);
  EXPECT_EQ(summaryNotificationEmpty(true)["authorization"], "UNCHECKED");
}

}  // namespace
}  // namespace norvale
