// The event list check (CalendarWire::events) on a reply of 1,000 events
// beside StrictJSON::parse of the same bytes, and what the one-second timer
// does with such a calendar: the menu text and a reminder tick against 10,000
// seen keys, and what reading a new list's dates once costs. Inputs are
// deterministic.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/ManualExecutor.h"
#include "base/check/WeakPtr.h"
#include "base/json/StrictJSON.h"
#include "features/calendar/rules/CalendarMenuDisplay.h"
#include "features/calendar/rules/CalendarReminderCoordinator.h"
#include "features/calendar/rules/CalendarReminderHost.h"
#include "features/calendar/rules/CalendarUpcoming.h"
#include "features/calendar/rules/CalendarWire.h"

namespace {

using json = nlohmann::json;
using namespace norvale;

constexpr char kConnector[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr std::int64_t kNow = 1'800'000'000;

std::string id(int n, char variant = 'a') {
  char text[40];
  std::snprintf(text, sizeof text, "0f8fad5b-d9cb-469f-%c165-%012d", variant, n);
  return text;
}

std::string at(std::int64_t seconds) {
  return CalendarWire::write(CalendarWire::Date(std::chrono::seconds(seconds)));
}

json reply() {
  static const char* kZones[] = {"Asia/Tokyo", "UTC", "America/New_York", "Europe/Berlin"};
  json items = json::array();
  for (int i = 0; i < 1000; ++i) {
    items.push_back({{"id", id(i)},
                     {"connector_id", kConnector},
                     {"title", "定例ミーティング " + std::to_string(i)},
                     {"calendar_name", "仕事"},
                     {"all_day", false},
                     {"timezone", kZones[i % 4]},
                     {"cancelled", i % 17 == 0},
                     {"start_at", at(kNow + 600 + i * 900)},
                     {"end_at", at(kNow + 2400 + i * 900)},
                     {"meeting_id", i % 3 == 0 ? json(id(i, 'b')) : json(nullptr)},
                     {"meeting_url", "https://us02web.zoom.us/j/81234" + std::to_string(i)},
                     {"participant_count", i % 7}});
  }
  return {{"items", items}, {"next_cursor", nullptr}};
}

void BM_StrictParseOfEventReply(benchmark::State& state) {
  const std::string bytes = reply().dump();
  for (auto _ : state) benchmark::DoNotOptimize(StrictJSON::parse(bytes, 8 << 20));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_StrictParseOfEventReply)->Unit(benchmark::kMicrosecond);

// The parse alone, its result released outside the timing: what building
// the reply's values costs, without giving them back.
void BM_StrictParseKept(benchmark::State& state) {
  const std::string bytes = reply().dump();
  for (auto _ : state) {
    json parsed = StrictJSON::parse(bytes, 8 << 20);
    state.PauseTiming();
    { const json gone = std::move(parsed); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StrictParseKept)->Unit(benchmark::kMicrosecond);

// The check alone in the same terms: the parsed reply moved in (its copy
// made outside the timing), the records released outside the timing.
void BM_CalendarWireEventsKept(benchmark::State& state) {
  const json parsed = StrictJSON::parse(reply().dump(), 8 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    json copy = parsed;
    state.ResumeTiming();
    json records = CalendarWire::events(std::move(copy), kConnector);
    state.PauseTiming();
    { const json gone = std::move(records); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CalendarWireEventsKept)->Unit(benchmark::kMicrosecond);

// The check as the coordinators run it: on the parsed reply, moved in. The
// copy each round needs stands outside the timing.
void BM_CalendarWireEvents(benchmark::State& state) {
  const json parsed = StrictJSON::parse(reply().dump(), 8 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    json copy = parsed;
    state.ResumeTiming();
    // The records are released inside the timing, as the parse's DOM is.
    benchmark::DoNotOptimize(CalendarWire::events(std::move(copy), kConnector));
  }
}
BENCHMARK(BM_CalendarWireEvents)->Unit(benchmark::kMicrosecond);

// The floor under the check: only the records made from the reply's own
// members, the way the check makes them (each node renamed and appended,
// the two derived members added), with no value looked at, released outside the timing (as in the
// two "Kept" figures). What the check costs beyond this is its reading of the values.
void BM_EventRecordsRenamedOnly(benchmark::State& state) {
  const json parsed = StrictJSON::parse(reply().dump(), 8 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    json copy = parsed;
    state.ResumeTiming();
    json items = std::move(copy["items"]);
    for (json& item : items) {
      json::object_t& members = item.get_ref<json::object_t&>();
      json::object_t record;
      const auto take = [&](std::string_view from, const char* to) {
        auto node = members.extract(members.find(from));
        node.key() = to;
        record.insert(record.end(), std::move(node));
      };
      take("all_day", "allDay");
      take("calendar_name", "calendarName");
      record.emplace_hint(record.end(), "canJoin", true);
      take("cancelled", "cancelled");
      take("end_at", "end");
      take("id", "id");
      take("meeting_id", "meetingID");
      take("participant_count", "participantCount");
      record.emplace_hint(record.end(), "provider", "ZOOM");
      take("start_at", "start");
      take("timezone", "timezone");
      take("title", "title");
      members = std::move(record);
    }
    state.PauseTiming();
    { const json gone = std::move(items); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EventRecordsRenamedOnly)->Unit(benchmark::kMicrosecond);

// The reply's bytes to the records, the whole way a reply goes.
void BM_ParseAndCheckEventReply(benchmark::State& state) {
  const std::string bytes = reply().dump();
  for (auto _ : state)
    benchmark::DoNotOptimize(CalendarWire::events(StrictJSON::parse(bytes, 8 << 20), kConnector));
}
BENCHMARK(BM_ParseAndCheckEventReply)->Unit(benchmark::kMicrosecond);

// The calendar as the reminders see it between two refreshes: one list
// throughout, the seen keys given, nothing adopted or shown.
struct BenchReminderHost final : CalendarReminderHost {
  BenchReminderHost(const json& calendar, const Seen& seen) : calendar(calendar), seen(seen) {}
  const json& calendarSnapshot() const override { return calendar; }
  std::optional<std::uint64_t> calendarRevision() const override { return 1; }
  Seen loadSeenReminders() override { return seen; }
  void saveSeenReminders(const Seen&) override {}
  bool adoptValidatedEvent(const json&, const std::string&) override { return true; }
  bool presentReminder(const std::optional<CalendarReminder>&) override { return false; }
  const json& calendar;
  const Seen& seen;
  WeakPtrFactory<CalendarReminderHost> weakFactory{this};
};

void BM_MenuTextAndReminderTick(benchmark::State& state) {
  ManualExecutor executor;
  const json events = CalendarWire::events(StrictJSON::parse(reply().dump(), 8 << 20), kConnector);
  const json calendar = {{"status", "CONNECTED"},
                         {"loading", false},
                         {"message", ""},
                         {"selectedConnectionID", kConnector},
                         {"events", events}};
  CalendarReminderCoordinator::Seen seen;
  for (int i = 0; i < 10000; ++i) {
    char key[65];
    std::snprintf(key, sizeof key, "%064x", i);
    seen[key] = static_cast<double>(kNow - 3600);
  }
  const CalendarWire::Date now{std::chrono::seconds(kNow)};
  BenchReminderHost host{calendar, seen};
  CalendarReminderCoordinator reminders(
      executor, "5b6c7d8e-0000-4000-8000-000000000001", "9d1e0c7a-0000-4000-8000-00000000000a",
      CalendarReminderCoordinator::Environment{
          .call = [](std::string, std::string, std::optional<json>, std::optional<std::string>,
                     CalendarReminderCoordinator::QueryItems) -> Task<json> {
            co_return json{{"version", 1},
                           {"meeting_notifications", true},
                           {"notification_disabled_apps", json::array()}};
          },
          .now = [now] { return now; },
          .current = [] { return true; },
          .host = host.weakFactory.weakPtr()});
  reminders.start();
  executor.runUntilIdle();
  if (!reminders.enabled()) state.SkipWithError("reminders did not load");
  // The calendar coordinator reads the list's dates once per snapshot.
  const CalendarUpcoming upcoming(events);
  for (auto _ : state) {
    benchmark::DoNotOptimize(CalendarMenuDisplay::text(events, upcoming, now, "Asia/Tokyo"));
    reminders.tick(true);
  }
}
BENCHMARK(BM_MenuTextAndReminderTick)->Unit(benchmark::kMicrosecond);

// What each new list costs the one-second timer once: its dates read and
// sorted (the menu's copy and the reminders' own).
void BM_UpcomingOfNewList(benchmark::State& state) {
  const json events = CalendarWire::events(StrictJSON::parse(reply().dump(), 8 << 20), kConnector);
  for (auto _ : state) benchmark::DoNotOptimize(CalendarUpcoming(events));
}
BENCHMARK(BM_UpcomingOfNewList)->Unit(benchmark::kMicrosecond);

}  // namespace
