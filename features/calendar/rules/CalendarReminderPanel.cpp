/*
 * Turns a reminder into the content of the platform panel, and the panel's button callbacks into
 * calls on the host. present() keeps the event's id in a member that the note and join callbacks
 * read when pressed, so they report the reminder presented last. The host is looked up through the
 * weak pointer at each use.
 */
#include "features/calendar/rules/CalendarReminderPanel.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/calendar/rules/CalendarTimeZone.h"
#include "platform/ui/ReminderPanelView.h"

namespace norvale {

CalendarReminderPanel::CalendarReminderPanel(ReminderPanelView& view,
                                             WeakPtr<CalendarReminderPanelHost> host)
    : view_(view), host_(std::move(host)) {
  view_.onDismiss = [this] {
    if (CalendarReminderPanelHost* host = host_.get()) host->reminderDismissed();
  };
  view_.onNote = [this] {
    if (CalendarReminderPanelHost* host = host_.get()) host->openReminderNote(eventID_);
  };
  view_.onJoin = [this] {
    if (CalendarReminderPanelHost* host = host_.get()) host->joinReminderEvent(eventID_);
  };
}

std::string CalendarReminderPanel::timeLine(const std::string& start, const std::string& timeZone) {
  constexpr const char* kSoon = " · まもなく開始";
  const auto date = BridgeValues::date(nlohmann::json(start));
  // The start must parse and then convert to the zone; an empty result from either step leads to
  // the fallback line.
  const auto local =
      date ? CalendarTimeZone::local(std::chrono::floor<std::chrono::seconds>(*date), timeZone)
           : std::nullopt;
  if (!local) return std::string("開始時刻を確認してください") + kSoon;
  using namespace std::chrono;
  // Midnight is subtracted to leave the clock: 09:05 on 1 May gives "5月1日 9:05", with only the
  // minutes padded.
  const auto day = floor<days>(*local);
  const year_month_day ymd(day);
  const hh_mm_ss clock(*local - day);
  char text[64];
  std::snprintf(text, sizeof text, "%u月%u日 %d:%02d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()));
  return std::string(text) + kSoon;
}

bool CalendarReminderPanel::present(const std::optional<CalendarReminder>& reminder) {
  if (!reminder) return view_.present(std::nullopt);
  // Set before the view is called, so a button pressed from then on reports this event.
  eventID_ = reminder->id;
  return view_.present(ReminderPanelView::Content{
      .title = reminder->title.empty() ? "会議の予定" : reminder->title,
      .time = timeLine(reminder->start, host_ ? host_->reminderTimeZone() : std::string()),
      .canJoin = reminder->canJoin});
}

}  // namespace norvale
