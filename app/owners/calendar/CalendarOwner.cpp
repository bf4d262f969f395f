/*
 * Joins the calendar, meeting reminders, summary notifications, menu-bar items and recording
 * effects to the application. loadCalendar() builds the session's coordinators around one client
 * and signed-in scope, and closeSession() takes them down; the menu bar, reminder panel,
 * notification delivery and media players are made once and outlast sessions. Coordinator changes
 * come back through callbacks that check weak pointers, and the calendar's also compare the
 * session, before the shell is published. The snapshot and its revision can be held at what the
 * page last saw while a short refresh runs. Availability flags gate reminders, the menu text and
 * summary notifications.
 */
#include "app/owners/calendar/CalendarOwner.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app/AccountSessionIdentity.h"
#include "app/owners/calendar/CalendarEnvironment.h"
#include "base/async/Clock.h"
#include "base/async/Executor.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarFailure.h"
#include "features/calendar/rules/CalendarReminderAction.h"
#include "features/calendar/rules/CalendarReminderCoordinator.h"
#include "features/calendar/rules/CalendarReminderPanel.h"
#include "features/calendar/rules/CalendarStatusItem.h"
#include "features/calendar/rules/CalendarWire.h"
#include "features/calendar/rules/MediaPause.h"
#include "features/calendar/rules/RecordingEffectToken.h"
#include "features/calendar/rules/RecordingPresentation.h"
#include "features/calendar/rules/RecordingStatusItem.h"
#include "features/calendar/rules/SummaryNotificationCoordinator.h"
#include "features/calendar/rules/SystemSummaryNotificationDelivery.h"
#include "features/calendar/rules/ZunkaBrand.h"
#include "features/calendar/rules/ZunkaStatusItem.h"
#include "features/home/rules/CurrentTimeZone.h"
#include "features/session/client/APIClient.h"
#include "features/settings/rules/LocalSettingsPreferences.h"
#include "platform/browser/BrowserOpener.h"
#include "platform/media/MediaPlayers.h"
#include "platform/notify/DesktopNotifications.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/session/SessionAvailability.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ReminderPanelView.h"
#include "platform/ui/StatusItemBar.h"
#include "platform/ui/UITextField.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using QueryItems = CalendarCoordinator::QueryItems;

constexpr log::Domain kDomain = log::Domain::app;

// A refresh of a calendar already on screen shows its spinner only when it
// takes longer than this: the minute's refresh usually ends well before, and
// then the page sees nothing of it unless the events changed.
constexpr std::chrono::milliseconds kRefreshSpinnerDelay{500};

// One service call of the calendar, on the captured client: the client
// reports a transport failure to its owner before the error passes on.
Task<json> callService(std::shared_ptr<APIClient> client, std::string path, std::string method,
                       std::optional<json> body, std::optional<std::string> key, QueryItems query) {
  co_return co_await client->call(std::move(path), std::move(method), std::move(body),
                                  std::move(key), NativeSessionClient::queryOf(std::move(query)));
}

// The returned function holds the client strongly, so the client lives as long as the function
// does. callService() is a separate coroutine with value parameters: its frame owns the arguments
// and does not depend on this lambda still existing when it resumes.
CalendarCoordinator::Call serviceCall(const std::shared_ptr<APIClient>& client) {
  return [client](std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> key, QueryItems query) {
    return callService(client, std::move(path), std::move(method), std::move(body), std::move(key),
                       std::move(query));
  };
}

// Holds the client only while a read runs. If the client has already gone, the awaiting caller
// gets an unavailable failure instead of an empty answer.
Task<json> readService(std::weak_ptr<APIClient> weak, std::string path) {
  std::shared_ptr<APIClient> client = weak.lock();
  if (!client) throw CalendarFailure(CalendarFailure::Kind::unavailable);
  co_return co_await client->call(std::move(path), "GET");
}

// The shared pointers are parameters so that the coroutine's frame keeps the queue alive; runOn()
// is given only a reference to it.
Task<bool> pauseOnQueue(std::shared_ptr<Executor> queue, std::shared_ptr<MediaPlayers> players,
                        std::shared_ptr<RecordingEffectToken> token) {
  co_return co_await MediaPause::runOn(*queue, std::move(players), std::move(token));
}

CalendarWire::Date wallNow(Executor& executor) {
  // Anything finer than a microsecond is cut off, not rounded: 1500 ns becomes 1 µs.
  return CalendarWire::Date(
      std::chrono::duration_cast<std::chrono::microseconds>(executor.clock().now(ClockKind::wall)));
}

// A missing key and a value that is not text both give nullopt. An empty text is still a value and
// is passed on.
std::optional<std::string> textOf(const json& payload, std::string_view key) {
  const json* value = member(payload, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

WindowAction windowAction(ZunkaStatusItem::Action action) {
  switch (action) {
    case ZunkaStatusItem::Action::open:
      return WindowAction::open;
    case ZunkaStatusItem::Action::newNote:
      return WindowAction::newNote;
    case ZunkaStatusItem::Action::settings:
      return WindowAction::settings;
    case ZunkaStatusItem::Action::quit:
      // Quit leaves the switch and is answered after it, so the function returns a value on every
      // path without a default label that would hide a newly added action from compiler warnings.
      break;
  }
  return WindowAction::quit;
}

// One wrong entry refuses the whole list: ["a", 3] gives nullopt. An empty array gives an empty
// list, which callers treat as a real choice.
std::optional<std::vector<std::string>> textsOf(const json& payload, std::string_view key) {
  const json* value = member(payload, key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& item : *value) {
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace

// Pairs what the page was given with the calendar revision it was taken at, so calendarSnapshot()
// can tell whether the copy belongs to the held revision.
struct CalendarOwner::ShownSnapshot {
  std::uint64_t revision = 0;
  json snapshot;
};

// store_ reads the member environment_, the parameter having been moved from. Members are
// initialised in declaration order, so environment_ has to be declared before store_.
CalendarOwner::CalendarOwner(std::unique_ptr<CalendarEnvironment> environment,
                             std::shared_ptr<CalendarPlatform> platform)
    : environment_(std::move(environment)),
      platform_(std::move(platform)),
      store_(CalendarReminderStore::defaultRoot(environment_->services().environment)) {}

CalendarOwner::~CalendarOwner() {
  if (spinnerTimer_ != 0) environment_->services().main.cancel(spinnerTimer_);
  // The coordinators' callbacks reach this owner: they go first.
  reminders_.reset();
  // The menu-bar items below were handed a pointer to the bar, so they are destroyed while bar_
  // still exists.
  calendar_.reset();
  summaries_.reset();
  presentation_.reset();
  zunka_.reset();
  calendarItem_.reset();
  recordingItem_.reset();
  if (bar_) bar_->onShownChanged = nullptr;
}

// --- Session -----------------------------------------------------------------------

bool CalendarOwner::homeListShown() const {
  // Only the unfiltered list counts as home; a list showing another view refuses the commands and
  // meeting openings that ask for it.
  return environment_->shellScreen() == ShellScreen::list &&
         environment_->home().pages.view == "ALL";
}

// A refreshing session counts as signed in, so an action that falls in the middle of a session
// refresh is not refused. No client gives false.
bool CalendarOwner::sessionActiveOrRefreshing(const std::shared_ptr<APIClient>& client) const {
  if (!client) return false;
  const SessionState state = client->state();
  return state == SessionState::active || state == SessionState::refreshing;
}

// flow serves only as an identity: it is compared and not dereferenced, so it may point to a
// coordinator that is already gone. The scope is checked as well, because a later coordinator
// could be given the same address.
bool CalendarOwner::sameSession(const CalendarCoordinator* flow, const SignedInScope& scope) const {
  return flow != nullptr && calendar_.get() == flow &&
         stillOnClient(environment_->account(), scope);
}

// Builds the session's calendar and reminders and wires them to each other and to this owner. It
// may be called repeatedly: once calendar_ exists, only the summary notifications are tried again,
// which is why they come before the early returns.
void CalendarOwner::loadCalendar() {
  prepareSummaryNotifications();
  CalendarEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = d.account().api;
  if (!client || client->state() != SessionState::active || calendar_) return;
  // No calendar is built for a workspace that does not read as a UUID.
  if (!CalendarWire::uuid(json(d.account().workspace))) return;
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  BrowserOpener* browser = &d.services().browser;
  calendar_ = std::make_unique<CalendarCoordinator>(
      d.services().main, d.account().workspace, serviceCall(client),
      [browser](const std::string& url) { return browser->open(url); },
      CalendarCoordinator::Clocks{});
  const CalendarCoordinator* flow = calendar_.get();
  const SignedInScope scope = signedInScope(d.account());
  // Records whose calendar the menu text comes from; calendarMenuCanRefresh() compares it with the
  // current account and coordinator before showing anything.
  menuContext_ = MenuContext{client, scope, flow};
  const std::weak_ptr<APIClient> weakClient = client;
  // flow and scope travel with the callback, so a late call from a replaced calendar or an earlier
  // sign-in is dropped by sameSession().
  calendar_->onChange = [self, flow, scope] {
    if (CalendarOwner* owner = self.get()) owner->calendarChanged(flow, scope);
  };
  calendar_->onOpenMeeting = [self, flow, scope](const std::string& meeting) {
    if (CalendarOwner* owner = self.get()) owner->openMeeting(flow, scope, meeting);
  };

  const WeakPtr<CalendarEnvironment> weak = d.weakPtr();
  Executor& main = d.services().main;
  CalendarReminderCoordinator::Environment environment;
  environment.call = serviceCall(client);
  environment.now = [&main] { return wallNow(main); };
  // Asked by the reminder coordinator to learn whether its session still stands: the application
  // and client must exist, the account must be the one captured here, and the session active or
  // refreshing.
  environment.current = [weak, weakClient, scope] {
    CalendarEnvironment* app = weak.get();
    std::shared_ptr<APIClient> held = weakClient.lock();
    if (!app || !held || !stillSignedInAs(app->account(), scope)) return false;
    return held->state() == SessionState::active || held->state() == SessionState::refreshing;
  };
  environment.calendar = [self]() -> const json& {
    // The function returns a reference, so the empty calendar must be static; a local value would
    // be gone before the caller could read it.
    static const json fallback = CalendarCoordinator::empty();
    CalendarOwner* owner = self.get();
    return owner && owner->calendar_ ? owner->calendar_->snapshot() : fallback;
  };
  environment.calendarRevision = [self]() -> std::uint64_t {
    CalendarOwner* owner = self.get();
    return owner && owner->calendar_ ? owner->calendar_->revision() : 0;
  };
  environment.loadSeen = [self] {
    CalendarOwner* owner = self.get();
    return owner ? owner->store_.load() : CalendarReminderStore::Seen{};
  };
  environment.saveSeen = [self](const CalendarReminderCoordinator::Seen& seen) {
    if (CalendarOwner* owner = self.get()) owner->store_.save(seen);
  };
  reminders_ = std::make_unique<CalendarReminderCoordinator>(main, scope.workspace, scope.user,
                                                             std::move(environment));
  // Passes a checked event to the calendar and reports whether it was adopted; without an owner or
  // calendar the answer is false.
  reminders_->onValidatedEvent = [self](const json& event, const std::string& connector) {
    CalendarOwner* owner = self.get();
    return owner && owner->calendar_ && owner->calendar_->adoptReminderEvent(event, connector);
  };
  reminders_->onChange = [weak] {
    if (CalendarEnvironment* app = weak.get()) app->publishShell(false);
  };
  // The result tells the coordinator whether the reminder was presented. presentReminder() can
  // decline for the moment, and a missing owner counts as not presented.
  reminders_->onPresent = [self](const std::optional<CalendarReminder>& reminder) {
    CalendarOwner* owner = self.get();
    return owner && owner->presentReminder(reminder);
  };
  // The panel is kept when a session closes, so a later session finds it here and only sets its
  // callbacks again.
  if (ReminderPanelView* view = panelView(); view && !panel_) {
    panel_ = std::make_unique<CalendarReminderPanel>(*view, &currentTimeZoneID);
  }
  if (panel_) {
    panel_->onDismiss = [self] {
      CalendarOwner* owner = self.get();
      if (owner && owner->reminders_) owner->reminders_->dismiss();
    };
    panel_->onNote = [self](const std::string& id) {
      if (CalendarOwner* owner = self.get()) owner->reminderAction(id, false);
    };
    panel_->onJoin = [self](const std::string& id) {
      if (CalendarOwner* owner = self.get()) owner->reminderAction(id, true);
    };
  }
  // Comes before the reminders start, because ticks and menu text depend on the availability flags
  // it fills in.
  installCalendarLifecycle();
  reminders_->start();
  // Tested again because starting the reminders may already have run callbacks that reach this
  // owner.
  if (calendar_) calendar_->start();
}

// Each coordinator is closed before it is destroyed, reminders ahead of the calendar they read
// from. Every step tolerates missing parts, so a second call does nothing harmful. The panel, bar
// and status items stay for the next session and are only emptied.
void CalendarOwner::closeSession() {
  if (reminders_) {
    reminders_->close();
    reminders_.reset();
  }
  if (panel_) panel_->present(std::nullopt);
  showMenuTitle(std::nullopt);
  menuContext_.reset();
  if (calendar_) {
    calendar_->close();
    calendar_.reset();
  }
  if (spinnerTimer_ != 0) environment_->services().main.cancel(spinnerTimer_);
  // Forgets the timer and both revisions, so the next session's calendar is not held at a number
  // that belonged to this one.
  spinnerTimer_ = 0;
  heldRevision_.reset();
  publishedRevision_.reset();
  shownSnapshot_.reset();
  quietConnected_ = false;
  closeSummaryNotifications();
}

void CalendarOwner::sessionEnded() {
  closeSession();
}

// Withdraws what could still show the old identity, the menu title and the summary notifications,
// but keeps the calendar and reminder coordinators; their scope checks decide whether they may go
// on.
void CalendarOwner::identityChanged() {
  showMenuTitle(std::nullopt);
  if (calendar_) calendar_->invalidateMenuReceipt();
  closeSummaryNotifications();
}

void CalendarOwner::closeAll() {
  closeSession();
  // Without a mark, openMeeting() refuses, so a meeting answered late cannot open a note.
  navigationEpoch_.reset();
}

// --- Menu-bar items ----------------------------------------------------------------

StatusItemBar* CalendarOwner::bar() {
  // barMade_ records the attempt, not its success. On a desktop without a menu bar the warning is
  // logged once, and later calls return null without trying again.
  if (!barMade_) {
    barMade_ = true;
    if (platform_ && platform_->makeStatusItemBar) bar_ = platform_->makeStatusItemBar();
    if (!bar_) {
      log::warning(kDomain, "no menu bar: the close button quits the application");
      return nullptr;
    }
    const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
    bar_->onShownChanged = [self] {
      if (CalendarOwner* owner = self.get()) owner->statusItemsChanged();
    };
  }
  return bar_.get();
}

void CalendarOwner::installStatusItem(std::string version,
                                      std::function<bool(WindowAction)> allowed,
                                      std::function<void(WindowAction)> perform) {
  // A second call is ignored together with its callbacks. To install new ones, removeStatusItems()
  // has to drop the old item first.
  if (zunka_) return;
  std::optional<std::string> icon;
  if (platform_) {
    // The image is optional: without a platform or the file, the item is made with no icon.
    if (auto file = ZunkaBrand::image(platform_->brandFolder, "menulogo.png"))
      icon = file->string();
  }
  zunka_ = std::make_unique<ZunkaStatusItem>(
      bar(), version, std::move(icon),
      [allowed](ZunkaStatusItem::Action action) {
        // An empty allowed function refuses every action, and an empty perform function does
        // nothing.
        return allowed && allowed(windowAction(action));
      },
      [perform](ZunkaStatusItem::Action action) {
        if (perform) perform(windowAction(action));
      });
  zunka_->show();
}

bool CalendarOwner::statusItemShown() {
  return zunka_ && zunka_->shown();
}

CalendarFlows::DesktopLimits CalendarOwner::desktopLimits() {
  const CalendarSessionAvailability& flags = environment_->calendar().calendarAvailability;
  DesktopLimits limits;
  // Read once at installation and then told of changes: what is still
  // unknown after that is never told.
  limits.sessionUnknown =
      lifecycleInstalled_ && (!flags.sessionInactive.has_value() || !flags.locked.has_value());
  // Reported only once the item was installed; before that, its absence says nothing about the
  // desktop.
  limits.noMenuBar = zunka_ && !zunka_->shown();
  return limits;
}

void CalendarOwner::statusItemsChanged() {
  // A window hidden behind the menu-bar item that has just left the desktop
  // could not be brought back: it comes forward again.
  if (statusItemShown() || environment_->launch().terminating) return;
  MainWindow* window = environment_->windows().window;
  // A visible window is left as it is, so losing the item does not raise it over the user's work.
  if (window != nullptr && !window->presence().visible) {
    log::info(kDomain, "the menu-bar item left the desktop: the hidden window comes back");
    window->present();
  }
}

// The item is made with the first title, so clearing a title that was never shown creates nothing.
// Afterwards an empty title goes to the existing item, which is kept for reuse.
void CalendarOwner::showMenuTitle(std::optional<std::string> title) {
  menuTitle_ = std::move(title);
  if (!calendarItem_) {
    if (!menuTitle_) return;
    calendarItem_ = std::make_unique<CalendarStatusItem>(bar());
  }
  calendarItem_->show(menuTitle_);
}

void CalendarOwner::showIndicator(std::optional<std::string> title) {
  indicator_ = std::move(title);
  if (!recordingItem_) {
    // As with the calendar title, clearing an indicator that was never shown does not make an
    // item.
    if (!indicator_) return;
    recordingItem_ = std::make_unique<RecordingStatusItem>(bar());
  }
  recordingItem_->show(indicator_);
}

void CalendarOwner::removeStatusItems() {
  showMenuTitle(std::nullopt);
  showIndicator(std::nullopt);
  // Dropping this item lets installStatusItem() make it again; the other two are only cleared.
  zunka_.reset();
}

// --- Calendar ----------------------------------------------------------------------

bool CalendarOwner::calendarMenuCanRefresh() {
  CalendarEnvironment& d = *environment_;
  if (d.launch().terminating || !calendar_ || !menuContext_) return false;
  // Read from the preferences at each call, so a change takes effect at the next update. A setting
  // that was never stored counts as off.
  if (!LocalSettingsPreferences(*d.services().userDefaults)
           .storedCalendarMenuDisplay()
           .value_or(false))
    return false;
  if (!d.calendar().calendarAvailability.reminderAllowed()) return false;
  const MenuContext& context = *menuContext_;
  // The context must belong to the present coordinator, account and a live session, otherwise
  // another user's meeting could stay in the menu bar.
  return context.flow == calendar_.get() && stillSignedInAs(d.account(), context.scope) &&
         sessionActiveOrRefreshing(context.client);
}

void CalendarOwner::showCalendarMenu() {
  // The text is worked out again from the current time at each call. When the menu may not show
  // it, the title is cleared rather than left at its last value.
  if (calendarMenuCanRefresh() && calendar_)
    showMenuTitle(calendar_->menuText(wallNow(environment_->services().main), currentTimeZoneID()));
  else
    showMenuTitle(std::nullopt);
}

void CalendarOwner::updateCalendarMenu() {
  showCalendarMenu();
  // Not every desktop says when the menu opens: its entries follow every
  // second as well.
  if (zunka_) zunka_->menuNeedsUpdate();
}

bool CalendarOwner::remindersEnabled() {
  return reminders_ && reminders_->enabled();
}

void CalendarOwner::refreshCalendarIfDue() {
  if (calendar_) calendar_->refreshIfNeeded();
}

void CalendarOwner::tickReminders(bool allowed) {
  if (reminders_) reminders_->tick(allowed);
}

// Gives the page its calendar. Suppose the page last saw revision 7 and a refresh has moved the
// calendar to 8: while 7 is held, the copy stored at 7 is returned. If no copy matches, the live
// snapshot is used, still with loading set to false.
std::optional<json> CalendarOwner::calendarSnapshot() {
  if (!calendar_) return std::nullopt;
  // A held revision stands for the snapshot shown at it, not for what a
  // refresh has made of the calendar since.
  const bool held = heldRevision_ && shownSnapshot_ && shownSnapshot_->revision == *heldRevision_;
  json snapshot = held ? shownSnapshot_->snapshot : calendar_->snapshot();
  if (heldRevision_) snapshot["loading"] = false;
  // The page's own zone may not be the application's: it shows times in this.
  snapshot["timeZone"] = currentTimeZoneID();
  // A held answer does not replace the stored copy, which must go on standing for the revision the
  // page was shown.
  if (!heldRevision_)
    shownSnapshot_ =
        std::make_unique<ShownSnapshot>(ShownSnapshot{calendar_->revision(), snapshot});
  return snapshot;
}

// Reading the revision also records it as published, and followLoading() needs that record to know
// what to hold. With 7 held and the calendar at 8 the answer stays 7.
std::optional<std::uint64_t> CalendarOwner::calendarSnapshotRevision() {
  if (!calendar_) return std::nullopt;
  // While a refresh's spinner waits, the page is shown what it was shown.
  if (!heldRevision_) publishedRevision_ = calendar_->revision();
  return heldRevision_.value_or(calendar_->revision());
}

std::optional<json> CalendarOwner::remindersSnapshot() {
  if (!reminders_) return std::nullopt;
  return reminders_->snapshot();
}

void CalendarOwner::calendarChanged(const CalendarCoordinator* flow, const SignedInScope& scope) {
  if (!sameSession(flow, scope)) return;
  // Runs before the publication below, which reads the held revision it sets or clears.
  followLoading();
  tickReminders(environment_->calendar().calendarAvailability.reminderAllowed());
  showCalendarMenu();
  environment_->publishShell(false);
}

void CalendarOwner::followLoading() {
  if (!calendar_) return;
  const json& snapshot = calendar_->snapshot();
  // A missing loading field compares as not true and so counts as finished.
  const bool loading = snapshot.value("loading", json()) == true;
  // The previous value is kept because the state before this change decides whether to wait. While
  // loading, quietConnected_ becomes false, so once the timer has fired, further changes in the
  // same refresh do not start a second wait.
  const bool wasQuiet = quietConnected_;
  quietConnected_ = !loading && snapshot.value("status", json()) == "CONNECTED" &&
                    snapshot.value("message", json()) == "";
  if (!loading) {
    // A refresh that ends after 300 ms gets here before the 500 ms timer fires, so the page sees
    // no spinner. One that takes 800 ms shows it for the last 300 ms.
    if (spinnerTimer_ != 0) environment_->services().main.cancel(spinnerTimer_);
    spinnerTimer_ = 0;
    heldRevision_.reset();
    return;
  }
  // Only a refresh of a calendar on screen as it stands waits: a first
  // load, or one after a failure, shows its spinner at once.
  if (spinnerTimer_ != 0 || !wasQuiet || !publishedRevision_) return;
  // The published revision is held, not the calendar's own, which may already have counted the
  // change to loading.
  heldRevision_ = publishedRevision_;
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  spinnerTimer_ =
      environment_->services().main.postAfter(ClockKind::uptime, kRefreshSpinnerDelay, [self] {
        CalendarOwner* owner = self.get();
        if (!owner) return;
        // The timer has fired, so its number is cleared first; otherwise a later change would take
        // it for one still waiting.
        owner->spinnerTimer_ = 0;
        owner->heldRevision_.reset();
        owner->environment_->publishShell(false);
      });
}

void CalendarOwner::markNavigation() {
  // The context is brought up to date before its epoch is read. A change still outstanding would
  // otherwise surface at the next refresh and make the mark look stale.
  environment_->refreshShellContext();
  navigationEpoch_ = environment_->launch().shellContext.epoch();
}

// Opens a note for a meeting the calendar resolved, provided the user is still where the request
// was made. The checks that need no answer come first, so the user is not asked about discarding a
// note for an opening that would be refused anyway.
void CalendarOwner::openMeeting(const CalendarCoordinator* flow, const SignedInScope& scope,
                                const std::string& meeting) {
  CalendarEnvironment& d = *environment_;
  if (!sameSession(flow, scope) || d.settings().settingsOpen || !homeListShown()) return;
  if (d.owners().home->selectedChatOwnsNavigation()) return;
  d.refreshShellContext();
  // A mark of 12 against an epoch of 13 means the shell has moved on since the request, and the
  // meeting is dropped.
  if (!navigationEpoch_ || *navigationEpoch_ != d.launch().shellContext.epoch()) return;
  if (!d.owners().notes->confirmDiscard(false)) return;
  // One mark opens one meeting; another opening needs a new call to markNavigation().
  navigationEpoch_.reset();
  NoteState& note = d.note();
  // The meeting reaches the note through this field, since none of the arguments to
  // openConfirmed() carries it, so it has to be filled first.
  if (note.meetingInput) note.meetingInput->setText(meeting);
  note.kindSegment = 0;
  d.owners().notes->openConfirmed(false, false, false, std::nullopt);
}

// Asks the coordinator to join an event, giving it a test of whether the user is still in the same
// place and a way to open the link.
void CalendarOwner::joinCalendarEvent(const std::string& id) {
  CalendarEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = d.account().api;
  if (!calendar_ || !client || !d.calendar().calendarAvailability.explicitJoinAllowed()) return;
  markNavigation();
  // markNavigation() has just set the value, so it can be read without a test. The copy is needed
  // because a later navigation may change or clear the member.
  const std::int64_t epoch = *navigationEpoch_;
  const WeakPtr<CalendarEnvironment> weak = d.weakPtr();
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  const CalendarCoordinator* flow = calendar_.get();
  const std::weak_ptr<APIClient> weakClient = client;
  const SignedInScope scope = signedInScope(d.account());
  BrowserOpener* browser = &d.services().browser;
  calendar_->joinEvent(
      id,
      [weak, self, flow, weakClient, scope, epoch] {
        CalendarEnvironment* app = weak.get();
        CalendarOwner* owner = self.get();
        std::shared_ptr<APIClient> held = weakClient.lock();
        if (!app || !owner || !held) return false;
        // Refreshed before the comparison at the end, so a context change not yet noted is seen
        // and stops the join.
        app->refreshShellContext();
        if (!app->calendar().calendarAvailability.explicitJoinAllowed()) return false;
        return owner->sameSession(flow, scope) && !app->settings().settingsOpen &&
               stillInWorkspace(app->account(), scope) &&
               app->launch().shellContext.epoch() == epoch &&
               owner->sessionActiveOrRefreshing(held);
      },
      [browser](const std::string& url) { return browser->open(url); });
}

// Carries out a command from the page. Commands with missing or mistyped values are dropped
// without an answer. The summary commands need the settings open, joining and opening need the
// home list, and the others accept either place.
void CalendarOwner::handleCalendarCommand(const std::string& action, const json& payload) {
  CalendarEnvironment& d = *environment_;
  if (action == "SET_SUMMARY_NOTIFICATIONS" || action == "CHECK_SUMMARY_NOTIFICATION_PERMISSION") {
    // Left empty for the permission check, so settingsOperation() can tell a mere check from
    // turning the notifications on or off.
    std::optional<bool> enabled;
    if (action == "SET_SUMMARY_NOTIFICATIONS") {
      const json* value = member(payload, "enabled");
      if (value == nullptr || !value->is_boolean()) return;
      enabled = value->get<bool>();
    }
    if (!d.settings().settingsOpen || !d.windows().shellOperational || !d.account().api) return;
    prepareSummaryNotifications();
    if (!summaries_) return;
    const WeakPtr<CalendarEnvironment> weak = d.weakPtr();
    const std::weak_ptr<APIClient> weakClient = d.account().api;
    const std::string session = d.settings().settingsSessionID;
    const std::int64_t epoch = d.launch().shellContext.epoch();
    const SignedInScope scope = signedInScope(d.account());
    // The operation may finish after the user has moved on, so the test covers the settings
    // session as well: settings closed and opened again have another session ID and no longer
    // match.
    summaries_->settingsOperation(enabled, [weak, weakClient, session, epoch, scope] {
      CalendarEnvironment* app = weak.get();
      std::shared_ptr<APIClient> client = weakClient.lock();
      if (!app || !client || app->launch().terminating || !app->windows().shellOperational)
        return false;
      if (!app->settings().settingsOpen || app->settings().settingsSessionID != session)
        return false;
      if (app->launch().shellContext.epoch() != epoch || !stillSignedInAs(app->account(), scope))
        return false;
      return client->state() == SessionState::active || client->state() == SessionState::refreshing;
    });
    return;
  }

  const bool settingsOpen = d.settings().settingsOpen;
  const bool home = homeListShown();
  if (action == "JOIN_CALENDAR_EVENT" || action == "OPEN_CALENDAR_EVENT") {
    const std::optional<std::string> id = textOf(payload, "id");
    if (!id || !home) return;
    if (action == "JOIN_CALENDAR_EVENT") {
      joinCalendarEvent(*id);
    } else if (calendar_) {
      // Marked before the event is opened, since openMeeting() refuses a meeting that has no mark.
      markNavigation();
      calendar_->openEvent(*id);
    }
    return;
  }
  if (!settingsOpen && !home) return;
  if (action == "CONNECT_CALENDAR") {
    // From the home list the command only leads to the calendar section of the settings; the
    // connection itself starts from there.
    if (home && !settingsOpen) {
      d.owners().settings->openSettingsSection("calendar");
    } else if (calendar_) {
      calendar_->connect(CalendarCoordinator::Account::signedIn);
    }
  } else if (action == "SET_CALENDAR_REMINDERS") {
    const json* enabled = member(payload, "enabled");
    // Both values are required: a valid switch with a malformed app list changes neither setting.
    const std::optional<std::vector<std::string>> disabled = textsOf(payload, "disabledApps");
    if (reminders_ && enabled && enabled->is_boolean() && disabled)
      reminders_->set(enabled->get<bool>(), *disabled);
  } else if (action == "REFRESH_CALENDAR_REMINDERS") {
    if (reminders_) reminders_->start();
  } else if (!calendar_) {
    // The branches below use calendar_ without testing it, so this one must stay ahead of them,
    // and commands that work without a calendar belong above it.
    return;
  } else if (action == "ADD_CALENDAR_ACCOUNT") {
    calendar_->connect(CalendarCoordinator::Account::other);
  } else if (action == "REOPEN_CALENDAR_AUTHORIZATION") {
    calendar_->reopenAuthorization();
  } else if (action == "REFRESH_CALENDAR") {
    calendar_->refresh(true);
  } else if (action == "DISCONNECT_CALENDAR") {
    calendar_->disconnect();
  } else if (action == "SELECT_CALENDAR_CONNECTION") {
    if (const std::optional<std::string> id = textOf(payload, "id"))
      calendar_->selectConnection(*id);
  } else if (action == "SELECT_CALENDARS") {
    // An empty list is passed on as a selection of no calendars; a list with an entry that is not
    // text changes nothing.
    if (const std::optional<std::vector<std::string>> ids = textsOf(payload, "ids"))
      calendar_->select(*ids);
  }
}

// --- Reminders ---------------------------------------------------------------------

ReminderPanelView* CalendarOwner::panelView() {
  // Tried once, like the menu bar, so a platform without a panel is logged a single time.
  if (!panelMade_) {
    panelMade_ = true;
    if (platform_ && platform_->makeReminderPanel) panelView_ = platform_->makeReminderPanel();
    if (!panelView_) log::warning(kDomain, "no reminder panel: meeting reminders are not shown");
  }
  return panelView_.get();
}

bool CalendarOwner::presentReminder(const std::optional<CalendarReminder>& reminder) {
  CalendarEnvironment& d = *environment_;
  // Removing a reminder skips this wait and goes straight to the panel; only showing one can be
  // put off.
  if (reminder) {
    // A note folder or trash operation holds the window's corner of
    // attention: the reminder waits for the next tick.
    if (d.home().noteFolderOpening || d.owners().home->noteFolderActionSnapshot() ||
        d.owners().home->noteTrashActionSnapshot())
      return false;
  }
  if (!panel_) return false;
  // A reminder takes the top right corner: a meeting offer there goes.
  if (reminder) environment_->owners().activity->activityReminderShown();
  return panel_->present(reminder);
}

bool CalendarOwner::reminderShown() {
  return reminders_ && reminders_->visible().has_value();
}

// Hands the panel's Note and Join buttons to CalendarReminderAction as a set of functions; join is
// false for the note. Reminders and calendar are looked up at each call, because the steps in
// between can end the session.
void CalendarOwner::reminderAction(const std::string& id, bool join) {
  CalendarEnvironment& d = *environment_;
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  CalendarReminderAction::Environment environment;
  environment.defer = [&d](std::function<void()> retry) {
    // retry is copied here because it is still needed if the chat does not defer; the template
    // check is the last user and may take it.
    if (d.owners().home->deferSelectedChatNavigation(retry)) return true;
    return d.owners().recipes->deferTemplateNavigation(std::move(retry));
  };
  environment.settingsOpen = [&d] { return d.settings().settingsOpen; };
  environment.availability = [&d] { return d.calendar().calendarAvailability; };
  environment.visible = [self]() -> std::optional<CalendarReminder> {
    CalendarOwner* owner = self.get();
    if (!owner || !owner->reminders_) return std::nullopt;
    return owner->reminders_->visible();
  };
  environment.sessionActive = [&d] {
    return d.account().api && d.account().api->state() == SessionState::active;
  };
  environment.now = [&d] { return wallNow(d.services().main); };
  environment.confirmDiscard = [&d](std::function<void(bool)> answer) {
    // The answer is given before this function returns, since confirmDiscard() hands back its
    // result directly.
    answer(d.owners().notes->confirmDiscard(false));
  };
  environment.dismiss = [self] {
    CalendarOwner* owner = self.get();
    if (owner && owner->reminders_) owner->reminders_->dismiss();
  };
  environment.atHomeList = [self] {
    CalendarOwner* owner = self.get();
    return owner && owner->homeListShown();
  };
  environment.goHome = [&d] { d.owners().home->goHome(); };
  // Taken after goHome() has changed the context, so the note lands.
  environment.markNavigation = [self] {
    if (CalendarOwner* owner = self.get()) owner->markNavigation();
  };
  environment.join = [self](const std::string& event) {
    if (CalendarOwner* owner = self.get()) owner->joinCalendarEvent(event);
  };
  environment.open = [self](const std::string& event) {
    CalendarOwner* owner = self.get();
    if (owner && owner->calendar_) owner->calendar_->openEvent(event);
  };
  CalendarReminderAction(std::move(environment)).run(id, join);
}

// --- Availability ------------------------------------------------------------------

void CalendarOwner::installCalendarLifecycle() {
  if (lifecycleInstalled_) return;
  // Set before the attempt, so the platform is asked once for this owner and not again for each
  // session, even when nothing can be followed.
  lifecycleInstalled_ = true;
  if (platform_ && platform_->makeAvailability) availability_ = platform_->makeAvailability();
  if (!availability_) {
    log::warning(kDomain,
                 "the desktop session's state cannot be followed: reminders, the calendar menu "
                 "text and summary notifications stay off");
    return;
  }
  CalendarSessionAvailability& flags = environment_->calendar().calendarAvailability;
  const SessionAvailability::Reading reading = availability_->initial();
  // Only known readings are copied. A value still unset afterwards is what desktopLimits() reports
  // as an unknown session state.
  if (reading.sessionInactive) flags.sessionInactive = reading.sessionInactive;
  if (reading.locked) flags.locked = reading.locked;
  if (reading.screenSleeping) flags.screenSleeping = *reading.screenSleeping;
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  Executor* main = &environment_->services().main;
  availability_->onChange = [self, main](std::string_view reason, bool suspended) {
    // Reacting may publish and re-enter; not from inside the signal.
    main->post([self, reason = std::string(reason), suspended] {
      if (CalendarOwner* owner = self.get()) owner->setCalendarSuspended(reason, suspended);
    });
  };
}

void CalendarOwner::setCalendarSuspended(std::string_view reason, bool suspended) {
  CalendarSessionAvailability& flags = environment_->calendar().calendarAvailability;
  // Goes no further when apply() reports nothing to react to, so repeated signals do not cause
  // more refreshes.
  if (!flags.apply(reason, suspended)) return;
  // Every change, waking included, stops meeting observation until the
  // next poll finds the session eligible again.
  environment_->owners().activity->activityAvailabilityChanged();
  const bool allowed = flags.reminderAllowed();
  // While reminders are not allowed, the notification targets and the menu receipt are dropped, so
  // what was prepared before the suspension is not used after it.
  if (!allowed) {
    if (summaries_) summaries_->clearTargets();
    if (calendar_) calendar_->invalidateMenuReceipt();
  }
  showCalendarMenu();
  tickReminders(allowed);
  if (!allowed || !calendar_) return;
  // On return, reminders call for a forced refresh, while the menu text alone settles for one if
  // it is due. With both off, nothing is fetched.
  if (remindersEnabled())
    calendar_->refresh(true);
  else if (calendarMenuCanRefresh())
    calendar_->refreshIfNeeded();
}

// --- Summary notifications ---------------------------------------------------------

SummaryNotificationDelivery* CalendarOwner::delivery() {
  // Made at the first need and kept across sessions. Without notification support it stays null,
  // and prepareSummaryNotifications() then makes no coordinator.
  if (!deliveryMade_) {
    deliveryMade_ = true;
    if (platform_ && platform_->makeNotifications) notifications_ = platform_->makeNotifications();
    if (notifications_)
      delivery_ = std::make_unique<SystemSummaryNotificationDelivery>(environment_->services().main,
                                                                      *notifications_);
  }
  return delivery_.get();
}

// Makes the coordinator for the signed-in user unless there is one already. Both loadCalendar()
// and the settings commands call it, so a first attempt that came before the user or workspace was
// known is made good later.
void CalendarOwner::prepareSummaryNotifications() {
  CalendarEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = d.account().api;
  if (summaries_ || !sessionActiveOrRefreshing(client)) return;
  if (d.account().userID.empty() || d.account().workspace.empty()) return;
  SummaryNotificationDelivery* target = delivery();
  if (!target) return;
  const WeakPtr<CalendarEnvironment> weak = d.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  const SignedInScope scope = signedInScope(d.account());
  SummaryNotificationCoordinator::Environment environment;
  environment.current = [weak, weakClient, scope] {
    CalendarEnvironment* app = weak.get();
    std::shared_ptr<APIClient> held = weakClient.lock();
    if (!app || !held || app->launch().terminating || !stillSignedInAs(app->account(), scope))
      return false;
    return held->state() == SessionState::active || held->state() == SessionState::refreshing;
  };
  environment.available = [weak] {
    CalendarEnvironment* app = weak.get();
    return app && app->calendar().calendarAvailability.reminderAllowed();
  };
  environment.enabled = [weak] {
    CalendarEnvironment* app = weak.get();
    return app && LocalSettingsPreferences(*app->services().userDefaults)
                      .storedSummaryNotifications()
                      .value_or(false);
  };
  environment.save = [weak](bool value) {
    CalendarEnvironment* app = weak.get();
    if (!app) return false;
    UserDefaults& store = *app->services().userDefaults;
    store.setValue(LocalSettingsPreferences::summaryNotificationsKey, value);
    // Reads the setting back, so success means the preferences really hold the new value; a value
    // that did not store compares as different.
    return LocalSettingsPreferences(store).storedSummaryNotifications() == value;
  };
  environment.read = [weakClient](std::string path) {
    return readService(weakClient, std::move(path));
  };
  environment.now = summaryClockForTesting_;
  summaries_ = std::make_unique<SummaryNotificationCoordinator>(d.services().main,
                                                                std::move(environment), *target);
  SummaryNotificationCoordinator* made = summaries_.get();
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  // The delivery outlives this coordinator, so each new one replaces the callback. made is
  // compared with the current coordinator before it is used, and a notification from a closed
  // session is therefore not shown.
  target->shouldPresent = [self, made](const std::string& identifier) {
    CalendarOwner* owner = self.get();
    return owner && owner->summaries_.get() == made && made->presentationAllowed(identifier);
  };
  summaries_->onChange = [self, weak, made] {
    CalendarOwner* owner = self.get();
    CalendarEnvironment* app = weak.get();
    if (owner && app && owner->summaries_.get() == made) app->publishShell(false);
  };
}

// Closed before it is destroyed. The delivery stays for the next coordinator.
void CalendarOwner::closeSummaryNotifications() {
  if (!summaries_) return;
  summaries_->close();
  summaries_.reset();
}

void CalendarOwner::resetSummaryNotificationSettings() {
  if (summaries_) summaries_->resetSettings();
}

void CalendarOwner::tickSummaryNotifications() {
  if (summaries_) summaries_->tick();
}

std::optional<json> CalendarOwner::summaryNotificationsSnapshot() {
  if (!summaries_) return std::nullopt;
  return summaries_->snapshot();
}

void CalendarOwner::registerSummaryJob(const std::string& meeting, const std::string& job) {
  if (summaries_) summaries_->registerJob(meeting, job);
}

void CalendarOwner::cancelSummaryNotification(const std::string& meeting) {
  if (summaries_) summaries_->cancel(meeting);
}

// --- Recording presentation --------------------------------------------------------

RecordingPresentation& CalendarOwner::presentation() {
  // Built at the first recording that needs it and then reused until this owner is destroyed.
  if (presentation_) return *presentation_;
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  if (!playersMade_) {
    playersMade_ = true;
    // Players are made only if there is also a queue to run them on, as pausing needs both.
    if (platform_ && platform_->makeMediaPlayers && platform_->mediaQueue)
      players_ = platform_->makeMediaPlayers();
  }
  RecordingPresentation::Effects effects;
  effects.indicator = [self](const std::optional<std::string>& title) {
    if (CalendarOwner* owner = self.get()) owner->showIndicator(title);
  };
  const WeakPtr<CalendarEnvironment> weak = environment_->weakPtr();
  effects.move = [weak] {
    CalendarEnvironment* environment = weak.get();
    // The window is looked up when the effect runs, because it may not have existed when the
    // effects were built.
    MainWindow* window = environment ? environment->windows().window : nullptr;
    if (window != nullptr) window->moveToTopRightCorner();
  };
  std::shared_ptr<Executor> queue = platform_ ? platform_->mediaQueue : nullptr;
  std::shared_ptr<MediaPlayers> players = players_;
  effects.pause = [queue, players](std::shared_ptr<RecordingEffectToken> token) -> Task<bool> {
    // No players' bus: nothing can be confirmed paused.
    if (!queue || !players) return []() -> Task<bool> { co_return false; }();
    return pauseOnQueue(queue, players, std::move(token));
  };
  presentation_ =
      std::make_unique<RecordingPresentation>(environment_->services().main, std::move(effects));
  presentation_->onChange = [weak] {
    if (CalendarEnvironment* app = weak.get()) app->publishShell(false);
  };
  return *presentation_;
}

void CalendarOwner::updateRecordingPresentation(const std::string& captureState) {
  // An idle recorder with no presentation has nothing to undo, so nothing is built for it. Once
  // one exists, IDLE is passed on so that it can end its effects.
  if (!presentation_ && captureState == "IDLE") return;
  // The preferences are read at each update, so a changed setting counts from the next capture
  // state.
  const LocalSettingsPreferences local(*environment_->services().userDefaults);
  RecordingPreferences preferences;
  preferences.indicator = local.flag(LocalSettingsPreferences::recordingIndicatorKey);
  preferences.reposition = local.flag(LocalSettingsPreferences::recordingRepositionKey);
  preferences.pauseMedia = local.flag(LocalSettingsPreferences::recordingPauseMediaKey);
  presentation().update(captureState, preferences);
}

void CalendarOwner::closeRecordingPresentation() {
  // The presentation is closed but kept. The indicator is cleared separately, which also works
  // when no presentation was ever made.
  if (presentation_) presentation_->close();
  showIndicator(std::nullopt);
}

}  // namespace norvale
