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
#include "features/calendar/rules/CalendarUpcoming.h"
#include "features/calendar/rules/CalendarWire.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

class Executor;

// The calendar of one workspace of the signed-in user: finds the Google
// Calendar connector on the service, synchronises it, loads its calendars and
// upcoming events and publishes them as `snapshot()`; connects an account
// through the browser, chooses connections and calendars, disconnects, joins
// an event's meeting and opens its note; and gates the menu-bar text on a
// fresh, confirmed sync.
//
// Main thread only. At most one operation runs at a time; a command that
// arrives meanwhile is dropped (disconnect() pre-empts). Every step after a
// suspension acts only while the coordinator is open and its generation is
// the one the operation started with, so late replies change nothing. Its
// tasks live in its own scope: destroying it cancels them. Callbacks may
// re-enter, but must not destroy the coordinator from inside one of them.
class CalendarCoordinator {
 public:
  using QueryItems = ServiceQuery;
  // path, method, body, idempotency key, query -> the reply object. Throws
  // HTTPFailure for a refusal, a transport error otherwise.
  using Call = ServiceCall;
  struct Clocks {
    // The wall clock of authorization deadlines, of event ends and of the
    // event window's bounds.
    std::function<CalendarWire::Date()> wallNow;
    // Nanoseconds on a monotonic clock; all ones means unusable.
    std::function<std::uint64_t()> monotonicNow;
  };

  // Sends nothing until start() or refresh(). `openAuthorization` hands a URL
  // to the browser, false when it could not.
  CalendarCoordinator(Executor& executor, std::string workspace, Call call,
                      std::function<bool(const std::string&)> openAuthorization, Clocks clocks);
  ~CalendarCoordinator();
  CalendarCoordinator(const CalendarCoordinator&) = delete;
  CalendarCoordinator& operator=(const CalendarCoordinator&) = delete;

  // The slot while no coordinator exists: a fresh object each time, with
  // the reminders' placeholder under "reminders".
  static nlohmann::json empty();

  std::function<void()> onChange;
  // A meeting note to open, by meeting id.
  std::function<void(const std::string&)> onOpenMeeting;

  const nlohmann::json& snapshot() const { return snapshot_; }
  // Moves with every change signal (every change of the snapshot is followed
  // by one) and is unique among all coordinators of this process.
  std::uint64_t revision() const { return revision_.value(); }

  // The first automatic connection and load; effective once.
  void start();
  void refresh(bool sync);
  // A synchronised load when the calendar is connected and the last
  // operation started or ended at least 60 s ago.
  void refreshIfNeeded();
  // The next meeting's text, only backed by a sync confirmed under the
  // current epoch less than 120 s ago.
  std::optional<std::string> menuText(CalendarWire::Date now, std::string_view timeZone);
  void invalidateMenuReceipt();
  void close();

  enum class Account { signedIn, other };
  void connect(Account account);
  void reopenAuthorization();
  void selectConnection(const std::string& id);
  void select(const std::vector<std::string>& ids);
  void disconnect();

  // `canOpen`: may the application still act on this join (asked before the
  // join, before the browser opens and before the note opens). `open` hands
  // the meeting link to the browser.
  void joinEvent(const std::string& id, std::function<bool()> canOpen,
                 std::function<bool(const std::string&)> open);
  void openEvent(const std::string& id);
  // Puts a fresher record of a listed event in its place.
  bool adoptReminderEvent(const nlohmann::json& event, const std::string& connector);

  bool closed() const { return closed_; }
  bool running() const { return running_; }

 private:
  using Operation = std::function<Task<void>(std::int64_t generation)>;
  struct PendingAuthorization {
    std::int64_t generation = 0;
    std::string url;
    CalendarWire::Date deadline;
  };
  // The last events reply checked, as received, and how many records it
  // gave: while the snapshot's list is still those records, an equal reply
  // needs no check.
  struct CheckedEvents {
    std::string connector;
    nlohmann::json reply;
    std::size_t count = 0;
  };
  struct MenuReceipt {
    std::uint64_t time = 0;
    std::uint64_t epoch = 0;
    std::string connector;
  };

  bool idle() const;
  bool current(std::int64_t generation) const;
  std::optional<std::uint64_t> clock();
  void withdrawMenu();
  void signal();
  std::string noteKey(const std::string& event);
  const nlohmann::json* listedEvent(const std::string& id) const;

  void run(Operation operation);
  Task<void> perform(Operation operation, std::int64_t generation);
  void mapFailure(std::exception_ptr error);
  Task<void> autoConnect(std::int64_t generation);
  Task<void> load(std::int64_t generation, bool sync, std::optional<std::string> required);
  Task<void> authorize(std::int64_t generation, Account account);
  Task<void> saveSelection(std::int64_t generation, std::string connector,
                           std::vector<std::string> ids, nlohmann::json calendars);
  Task<void> sendDisconnect(std::int64_t generation, std::string connector);
  Task<void> join(std::int64_t generation, std::string id, std::string connector,
                  std::function<bool()> canOpen, std::function<bool(const std::string&)> open);
  Task<void> openNote(std::int64_t generation, std::string id);
  // The meeting id of a valid meeting-note reply.
  std::optional<std::string> meetingOf(const nlohmann::json& reply) const;

  std::string workspace_;
  Call call_;
  std::function<bool(const std::string&)> openAuthorization_;
  Clocks clocks_;
  nlohmann::json snapshot_;
  SlotRevision revision_;
  std::optional<PendingAuthorization> pendingAuthorization_;
  std::int64_t generation_ = 0;
  bool closed_ = false;
  std::int64_t version_ = 0;
  bool automaticConnectionAttempted_ = false;
  bool signedInGoogle_ = true;
  bool primaryConsentRequired_ = false;
  std::optional<std::string> connector_;
  std::map<std::string, std::string, std::less<>> noteKeys_;
  std::optional<std::uint64_t> lastAttempt_;
  std::optional<std::uint64_t> lastObserved_;
  bool running_ = false;
  std::uint64_t menuEpoch_ = 0;
  std::uint64_t operationMenuEpoch_ = 0;
  std::optional<MenuReceipt> menuReceipt_;
  std::optional<CheckedEvents> checkedEvents_;
  // The snapshot's events by start, and the revision they were read at.
  std::optional<std::pair<std::uint64_t, CalendarUpcoming>> upcoming_;
  TaskHandle task_;
  TaskScope scope_;
};

}  // namespace norvale
