/*
 * Builds the calendar, its reminders, the summary notifications and the menu-bar items as they are
 * needed and ties them to the application. loadCalendar() starts a session's coordinators and
 * closeSession() takes them down; the bar, the reminder panel, the availability source and the
 * notification delivery stay for the next session. Changes come up through the coordinators'
 * onChange callbacks, and the page then sees them through publishShell() and the snapshot and
 * revision methods. Callbacks that capture the owner hold it weakly, and those tied to a session
 * compare the coordinator or sign-in before they act. The flags in state_ gate reminders, menu
 * text and joins.
 */
#include "features/calendar/glue/CalendarOwner.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/async/Clock.h"
#include "base/async/Executor.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/calendar/glue/CalendarEnvironment.h"
#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarFailure.h"
#include "features/calendar/rules/CalendarObservationClock.h"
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
#include "features/session/client/APIClient.h"
#include "platform/browser/BrowserOpener.h"
#include "platform/media/MediaPlayers.h"
#include "platform/notify/DesktopNotifications.h"
#include "platform/session/SessionAvailability.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ReminderPanelView.h"
#include "platform/ui/StatusItemBar.h"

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
  // Parameters are taken by value because a coroutine keeps its own copies of those until it ends;
  // a reference could dangle once the caller goes on at the first suspension.
  co_return co_await client->call(std::move(path), std::move(method), std::move(body),
                                  std::move(key), NativeSessionClient::queryOf(std::move(query)));
}

CalendarCoordinator::Call serviceCall(const std::shared_ptr<APIClient>& client) {
  // The client is captured as a shared pointer, so it lives at least as long as the coordinator
  // that holds this function. The calendar and the reminders each get one.
  return [client](std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> key, QueryItems query) {
    return callService(client, std::move(path), std::move(method), std::move(body), std::move(key),
                       std::move(query));
  };
}

// The client is locked when the coroutine's body runs, and the strong pointer then sits in its
// frame, so the client can't go away while the answer is awaited. A client already gone becomes an
// unavailable failure instead of a call.
Task<json> readService(std::weak_ptr<APIClient> weak, std::string path) {
  std::shared_ptr<APIClient> client = weak.lock();
  if (!client) throw CalendarFailure(CalendarFailure::Kind::unavailable);
  co_return co_await client->call(std::move(path), "GET");
}

// What the summary notifications of one signed-in session ask of the
// application. It outlives neither the application nor its session's
// client: both are held weakly, and a session gone reads as not current.
class SessionSummaryNotificationHost final : public SummaryNotificationHost {
 public:
  // `calendar` is the owner's state, which outlives the notifications.
  SessionSummaryNotificationHost(WeakPtr<CalendarEnvironment> application,
                                 const CalendarState& calendar, std::weak_ptr<APIClient> client,
                                 SignedInScope scope,
                                 std::function<std::uint64_t()> clockForTesting)
      : application_(std::move(application)),
        calendar_(calendar),
        client_(std::move(client)),
        scope_(std::move(scope)),
        clockForTesting_(std::move(clockForTesting)) {}

  // A refreshing session still counts as current, so a refresh does not by itself make the
  // coordinator see its session as gone. The client is locked first because its state can only be
  // read while it lives.
  bool current() const override {
    CalendarEnvironment* app = application_.get();
    std::shared_ptr<APIClient> held = client_.lock();
    if (!app || !held || app->terminating() || !app->stillSignedInAs(scope_)) return false;
    return held->state() == SessionState::active || held->state() == SessionState::refreshing;
  }
  // The flags are read through the reference at each call, so what setCalendarSuspended() has just
  // applied shows here at once.
  bool available() const override {
    CalendarEnvironment* app = application_.get();
    return app && calendar_.calendarAvailability.reminderAllowed();
  }
  bool enabled() const override {
    CalendarEnvironment* app = application_.get();
    return app && app->summaryNotificationsEnabled();
  }
  bool save(bool value) override {
    CalendarEnvironment* app = application_.get();
    return app && app->saveSummaryNotifications(value);
  }
  Task<json> read(std::string path) override { return readService(client_, std::move(path)); }
  std::uint64_t now() const override {
    return clockForTesting_ ? clockForTesting_() : CalendarObservationClock::nowNS();
  }

 private:
  WeakPtr<CalendarEnvironment> application_;
  const CalendarState& calendar_;
  std::weak_ptr<APIClient> client_;
  SignedInScope scope_;
  std::function<std::uint64_t()> clockForTesting_;
};

// runOn() gets the queue by reference. The shared pointer in this coroutine's frame keeps the
// queue alive until the pause has answered, even when the owner is gone by then.
Task<bool> pauseOnQueue(std::shared_ptr<Executor> queue, std::shared_ptr<MediaPlayers> players,
                        std::shared_ptr<RecordingEffectToken> token) {
  co_return co_await MediaPause::runOn(*queue, std::move(players), std::move(token));
}

// The time comes from the executor's clock, so menu text, reminders and reminder actions agree on
// now. The cast cuts toward zero: a reading of 1.9 microseconds would become 1.
CalendarWire::Date wallNow(Executor& executor) {
  return CalendarWire::Date(
      std::chrono::duration_cast<std::chrono::microseconds>(executor.clock().now(ClockKind::wall)));
}

// An action without a case of its own falls through to quit at the end, so a new menu entry needs
// its case here together with its enum value.
WindowAction windowAction(ZunkaStatusItem::Action action) {
  switch (action) {
    case ZunkaStatusItem::Action::open:
      return WindowAction::open;
    case ZunkaStatusItem::Action::newNote:
      return WindowAction::newNote;
    case ZunkaStatusItem::Action::settings:
      return WindowAction::settings;
    case ZunkaStatusItem::Action::quit:
      break;
  }
  return WindowAction::quit;
}

}  // namespace

// The last snapshot built while no revision was held, with the revision it was built at.
// calendarSnapshot() hands it out again while a refresh's spinner waits.
struct CalendarOwner::ShownSnapshot {
  std::uint64_t revision = 0;
  json snapshot;
};

// store_ reads through environment_, not through the parameter, which has been moved from by then.
// Members are initialized in the order the class declares them, not in the order of this list, so
// environment_ has to stay declared before store_.
CalendarOwner::CalendarOwner(std::unique_ptr<CalendarEnvironment> environment,
                             std::shared_ptr<CalendarPlatform> platform)
    : environment_(std::move(environment)),
      platform_(std::move(platform)),
      store_(CalendarReminderStore::defaultRoot(environment_->launchEnvironment())) {}

CalendarOwner::~CalendarOwner() {
  if (spinnerTimer_ != 0) environment_->mainExecutor().cancel(spinnerTimer_);
  // The coordinators' callbacks reach this owner: they go first.
  reminders_.reset();
  calendar_.reset();
  summaries_.reset();
  presentation_.reset();
  // The status items were given the plain pointer from bar(), so they go while bar_ still exists.
  // bar_ itself is destroyed with the other members after this body.
  zunka_.reset();
  calendarItem_.reset();
  recordingItem_.reset();
  if (bar_) bar_->onShownChanged = nullptr;
}

// --- Session -----------------------------------------------------------------------

bool CalendarOwner::homeListShown() const {
  // Both tests are needed: the list screen can also show a view other than the whole list, and the
  // calendar card belongs to the whole list.
  return environment_->shellScreen() == ShellScreen::list &&
         environment_->listView() == HomeListView::all;
}

bool CalendarOwner::sessionActiveOrRefreshing(const std::shared_ptr<APIClient>& client) const {
  if (!client) return false;
  const SessionState state = client->state();
  return state == SessionState::active || state == SessionState::refreshing;
}

// Tells a callback whether the coordinator it was made for is still the one in use. The flow
// pointer is only compared, never followed, as its coordinator may be gone. The client check comes
// on top, so a calendar still in place under another client is refused too.
bool CalendarOwner::sameSession(const CalendarCoordinator* flow, const SignedInScope& scope) const {
  return flow != nullptr && calendar_.get() == flow && environment_->stillOnClient(scope);
}

// A repeated call while calendar_ exists stops early, having made at most a missing summary
// watcher, so nothing is started twice. The calendar needs a fully active session, whereas the
// summary watcher is also made during a refresh.
void CalendarOwner::loadCalendar() {
  prepareSummaryNotifications();
  CalendarEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = d.client();
  if (!client || client->state() != SessionState::active || calendar_) return;
  // A workspace id that does not pass as a UUID builds neither the calendar nor the reminders.
  if (!CalendarWire::uuid(json(d.workspace()))) return;
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  BrowserOpener* browser = &d.browser();
  calendar_ = std::make_unique<CalendarCoordinator>(
      d.mainExecutor(), d.workspace(), serviceCall(client),
      [browser](const std::string& url) { return browser->open(url); },
      CalendarCoordinator::Clocks{});
  // This pointer serves as the coordinator's identity: the callbacks below and menuContext_ carry
  // it, and it is compared with calendar_ before anything is done for them.
  const CalendarCoordinator* flow = calendar_.get();
  const SignedInScope scope = d.signedInScope();
  menuContext_ = MenuContext{client, scope, flow};
  const std::weak_ptr<APIClient> weakClient = client;
  calendar_->onChange = [self, flow, scope] {
    if (CalendarOwner* owner = self.get()) owner->calendarChanged(flow, scope);
  };
  calendar_->onOpenMeeting = [self, flow, scope](const std::string& meeting) {
    if (CalendarOwner* owner = self.get()) owner->openMeeting(flow, scope, meeting);
  };

  const WeakPtr<CalendarEnvironment> weak = d.weakPtr();
  Executor& main = d.mainExecutor();
  CalendarReminderCoordinator::Environment environment;
  environment.call = serviceCall(client);
  environment.now = [&main] { return wallNow(main); };
  environment.current = [weak, weakClient, scope] {
    CalendarEnvironment* app = weak.get();
    std::shared_ptr<APIClient> held = weakClient.lock();
    if (!app || !held || !app->stillSignedInAs(scope)) return false;
    return held->state() == SessionState::active || held->state() == SessionState::refreshing;
  };
  environment.host = reminderHostFactory_.weakPtr();
  reminders_ = std::make_unique<CalendarReminderCoordinator>(main, scope.workspace, scope.user,
                                                             std::move(environment));
  reminders_->onChange = [weak] {
    if (CalendarEnvironment* app = weak.get()) app->publishShell(false);
  };
  // The panel outlives the session: closeSession() only takes its reminder away, so a later
  // sign-in finds panel_ set and uses it again.
  if (ReminderPanelView* view = panelView(); view && !panel_) {
    panel_ = std::make_unique<CalendarReminderPanel>(*view, panelHostFactory_.weakPtr());
  }
  // Comes before both starts, so that the desktop's first reading is already in state_ when a
  // coordinator's first change asks whether reminders are allowed.
  installCalendarLifecycle();
  reminders_->start();
  if (calendar_) calendar_->start();
}

// The reminders go first, because their host methods read calendar_ through this owner; the menu
// title and its context go before the calendar they were made from. Each part is checked before it
// is closed, so a call without a session, or a second one, finds nothing left to close.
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
  if (spinnerTimer_ != 0) environment_->mainExecutor().cancel(spinnerTimer_);
  // The id has to be cleared with the cancel: followLoading() reads a nonzero id as a wait still
  // running. The revisions and the stored snapshot below belong to the closed calendar and must
  // not stand for the next one's.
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

// Unlike sessionEnded(), this leaves the calendar and the reminders in place. The title stays away
// afterwards for as long as calendarMenuCanRefresh() finds a sign-in other than the one in
// menuContext_.
void CalendarOwner::identityChanged() {
  showMenuTitle(std::nullopt);
  if (calendar_) calendar_->invalidateMenuReceipt();
  closeSummaryNotifications();
}

void CalendarOwner::closeAll() {
  closeSession();
  // closeSession() leaves this mark alone; here it goes as well, so a meeting answered late finds
  // no navigation to complete.
  navigationEpoch_.reset();
}

// --- Menu-bar items ----------------------------------------------------------------

StatusItemBar* CalendarOwner::bar() {
  // barMade_ is set before the attempt, so a platform without a menu bar is asked once and the
  // warning is logged once. Later calls return the same null, which is passed on to the status
  // items.
  if (!barMade_) {
    barMade_ = true;
    if (platform_) bar_ = platform_->makeStatusItemBar();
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
  // A second call keeps the item that is there and drops the new version and callbacks. Only after
  // removeStatusItems() is a new one made.
  if (zunka_) return;
  std::optional<std::string> icon;
  if (platform_) {
    // A missing image leaves icon empty, and the item is made all the same.
    if (auto file = ZunkaBrand::image(platform_->brandFolder(), "menulogo.png"))
      icon = file->string();
  }
  zunka_ = std::make_unique<ZunkaStatusItem>(
      bar(), version, std::move(icon),
      [allowed](ZunkaStatusItem::Action action) {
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
  const CalendarSessionAvailability& flags = state_.calendarAvailability;
  // lifecycleInstalled_ keeps sessionUnknown false until the desktop has been asked. After that
  // one missing flag is enough: a session known to be active whose lock state was never told still
  // counts as unknown.
  DesktopLimits limits;
  // Read once at installation and then told of changes: what is still
  // unknown after that is never told.
  limits.sessionUnknown =
      lifecycleInstalled_ && (!flags.sessionInactive.has_value() || !flags.locked.has_value());
  limits.noMenuBar = zunka_ && !zunka_->shown();
  return limits;
}

// Runs whenever the bar reports that an item appeared or went. Teardown is left out first, since
// the items leave then too and the window must not come forward for that. A window that is already
// visible stays as it is.
void CalendarOwner::statusItemsChanged() {
  if (environment_->terminating()) return;
  // The settings' desktop limits and the window's menu follow the item.
  environment_->publishShell(false);
  // A window hidden behind the menu-bar item that has just left the desktop
  // could not be brought back: it comes forward again.
  if (statusItemShown()) return;
  MainWindow* window = environment_->mainWindow();
  if (window != nullptr && !window->presence().visible) {
    log::info(kDomain, "the menu-bar item left the desktop: the hidden window comes back");
    window->present();
  }
}

// The item is made for the first title, so a calendar that never has menu text never makes one.
// Once made it is kept, and an empty title is passed to it instead of destroying it.
// showIndicator() treats the recording item the same way.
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
    if (!indicator_) return;
    recordingItem_ = std::make_unique<RecordingStatusItem>(bar());
  }
  recordingItem_->show(indicator_);
}

// Only the application's own item is destroyed, which lets installStatusItem() make it again. The
// other two stay without a title.
void CalendarOwner::removeStatusItems() {
  showMenuTitle(std::nullopt);
  showIndicator(std::nullopt);
  zunka_.reset();
}

// --- Calendar ----------------------------------------------------------------------

bool CalendarOwner::calendarMenuCanRefresh() {
  CalendarEnvironment& d = *environment_;
  if (d.terminating() || !calendar_ || !menuContext_) return false;
  if (!d.calendarMenuDisplayed()) return false;
  if (!state_.calendarAvailability.reminderAllowed()) return false;
  // The text belongs to one sign-in: the coordinator, the scope and a client that is active or
  // refreshing must all still match. Otherwise an earlier user's next meeting could stay in the
  // menu bar between a change of user and the closing of the calendar.
  const MenuContext& context = *menuContext_;
  return context.flow == calendar_.get() && d.stillSignedInAs(context.scope) &&
         sessionActiveOrRefreshing(context.client);
}

void CalendarOwner::showCalendarMenu() {
  if (calendarMenuCanRefresh() && calendar_)
    showMenuTitle(
        calendar_->menuText(wallNow(environment_->mainExecutor()), environment_->timeZoneID()));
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

std::optional<json> CalendarOwner::calendarSnapshot() {
  if (!calendar_) return std::nullopt;
  // A held revision stands for the snapshot shown at it, not for what a
  // refresh has made of the calendar since.
  const bool held = heldRevision_ && shownSnapshot_ && shownSnapshot_->revision == *heldRevision_;
  // During a hold the stored snapshot is used when it was built at the held revision. If it was
  // not, the live one is used, and clearing its loading flag below keeps the spinner away in that
  // case too.
  json snapshot = held ? shownSnapshot_->snapshot : calendar_->snapshot();
  if (heldRevision_) snapshot["loading"] = false;
  // The page's own zone may not be the application's: it shows times in this.
  snapshot["timeZone"] = environment_->timeZoneID();
  // Stored only outside a hold, so the half-finished state of a refresh can't replace the snapshot
  // that the held revision stands for.
  if (!heldRevision_)
    shownSnapshot_ =
        std::make_unique<ShownSnapshot>(ShownSnapshot{calendar_->revision(), snapshot});
  return snapshot;
}

// Asking has an effect: outside a hold the answer is noted as the revision the page was last told,
// and followLoading() freezes at that number. Say the page was told 7 and a refresh moves the
// calendar to 8: this goes on answering 7 until the refresh ends or 500 ms have passed, and then
// gives the calendar's own revision.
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

std::optional<std::uint64_t> CalendarOwner::remindersSnapshotRevision() {
  if (!reminders_) return std::nullopt;
  return reminders_->revision();
}

void CalendarOwner::calendarChanged(const CalendarCoordinator* flow, const SignedInScope& scope) {
  if (!sameSession(flow, scope)) return;
  // Comes before the publication at the end, because it decides whether the page is shown this
  // change or still the held revision.
  followLoading();
  tickReminders(state_.calendarAvailability.reminderAllowed());
  showCalendarMenu();
  environment_->publishShell(false);
}

// Starts, keeps or ends the hold that hides a short refresh from the page. It runs at each change
// of the calendar and compares the state at this change with the one at the change before.
void CalendarOwner::followLoading() {
  if (!calendar_) return;
  const json& snapshot = calendar_->snapshot();
  const bool loading = snapshot.value("loading", json()) == true;
  // Taken before the field is overwritten, since what counts is how the calendar stood before this
  // refresh. While loading the field turns false, so a further change in the same refresh can't
  // start a second hold once the timer has ended the first.
  const bool wasQuiet = quietConnected_;
  quietConnected_ = !loading && snapshot.value("status", json()) == "CONNECTED" &&
                    snapshot.value("message", json()) == "";
  if (!loading) {
    // The refresh ended, perhaps before the delay: with the timer cancelled and the hold dropped,
    // the next publication shows the new events and no spinner was seen.
    if (spinnerTimer_ != 0) environment_->mainExecutor().cancel(spinnerTimer_);
    spinnerTimer_ = 0;
    heldRevision_.reset();
    return;
  }
  // Only a refresh of a calendar on screen as it stands waits: a first
  // load, or one after a failure, shows its spinner at once.
  if (spinnerTimer_ != 0 || !wasQuiet || !publishedRevision_) return;
  heldRevision_ = publishedRevision_;
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  spinnerTimer_ =
      environment_->mainExecutor().postAfter(ClockKind::uptime, kRefreshSpinnerDelay, [self] {
        CalendarOwner* owner = self.get();
        if (!owner) return;
        // The refresh outlasted the delay. The hold is dropped before publishing, so that this
        // publication carries the live snapshot with its spinner.
        owner->spinnerTimer_ = 0;
        owner->heldRevision_.reset();
        owner->environment_->publishShell(false);
      });
}

// The context is refreshed first, so the stored epoch already counts what had changed before the
// click. openMeeting() refreshes and compares again: marked at 12 and found at 13, the user has
// moved on and the note is not opened.
void CalendarOwner::markNavigation() {
  environment_->refreshShellContext();
  navigationEpoch_ = environment_->shellContextEpoch();
}

void CalendarOwner::openMeeting(const CalendarCoordinator* flow, const SignedInScope& scope,
                                const std::string& meeting) {
  CalendarEnvironment& d = *environment_;
  if (!sameSession(flow, scope) || d.settingsOpen() || !homeListShown()) return;
  if (d.selectedChatOwnsNavigation()) return;
  d.refreshShellContext();
  if (!navigationEpoch_ || *navigationEpoch_ != d.shellContextEpoch()) return;
  // Asked last, so the user sees the question only when the note would really open. A refusal
  // returns before the mark is used up; an opening clears it, so a second answer can't open a note
  // on the same click.
  if (!d.confirmNoteDiscard()) return;
  navigationEpoch_.reset();
  d.openMeetingNote(meeting);
}

void CalendarOwner::joinCalendarEvent(const std::string& id) {
  CalendarEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = d.client();
  if (!calendar_ || !client || !state_.calendarAvailability.explicitJoinAllowed()) return;
  markNavigation();
  // markNavigation() has just set the optional, so it holds a value. The copy stays with this
  // join, even if a later click moves the mark.
  const std::int64_t epoch = *navigationEpoch_;
  const WeakPtr<CalendarEnvironment> weak = d.weakPtr();
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  const CalendarCoordinator* flow = calendar_.get();
  const std::weak_ptr<APIClient> weakClient = client;
  const SignedInScope scope = d.signedInScope();
  BrowserOpener* browser = &d.browser();
  // The first function tells the coordinator whether the join still counts, the second opens the
  // link. Everything that may have changed since the click is read again: the client, the
  // coordinator, the workspace, the settings screen, the session's availability and the shell
  // epoch, which is refreshed before it is compared.
  calendar_->joinEvent(
      id,
      [weak, self, flow, weakClient, scope, epoch] {
        CalendarEnvironment* app = weak.get();
        CalendarOwner* owner = self.get();
        std::shared_ptr<APIClient> held = weakClient.lock();
        if (!app || !owner || !held) return false;
        app->refreshShellContext();
        if (!owner->state_.calendarAvailability.explicitJoinAllowed()) return false;
        return owner->sameSession(flow, scope) && !app->settingsOpen() &&
               app->stillInWorkspace(scope) && app->shellContextEpoch() == epoch &&
               owner->sessionActiveOrRefreshing(held);
      },
      [browser](const std::string& url) { return browser->open(url); });
}

// Serves both settings commands: a value sets the switch, none only checks the permission. A
// missing watcher is made first; where the desktop has no notification service there is still
// none, and the command ends without effect.
void CalendarOwner::summaryNotificationSettings(std::optional<bool> enabled) {
  CalendarEnvironment& d = *environment_;
  if (!d.settingsOpen() || !d.shellOperational() || !d.client()) return;
  prepareSummaryNotifications();
  if (!summaries_) return;
  const WeakPtr<CalendarEnvironment> weak = d.weakPtr();
  const std::weak_ptr<APIClient> weakClient = d.client();
  const std::string session = d.settingsSessionID();
  const std::int64_t epoch = d.shellContextEpoch();
  const SignedInScope scope = d.signedInScope();
  // Decides whether a late answer may still be used. Settings that were closed and opened again
  // have another session id, so an answer meant for the earlier opening is refused even though
  // settings are open.
  summaries_->settingsOperation(enabled, [weak, weakClient, session, epoch, scope] {
    CalendarEnvironment* app = weak.get();
    std::shared_ptr<APIClient> client = weakClient.lock();
    if (!app || !client || app->terminating() || !app->shellOperational()) return false;
    if (!app->settingsOpen() || app->settingsSessionID() != session) return false;
    if (app->shellContextEpoch() != epoch || !app->stillSignedInAs(scope)) return false;
    return client->state() == SessionState::active || client->state() == SessionState::refreshing;
  });
}

void CalendarOwner::setSummaryNotifications(const EnabledPayload& payload) {
  summaryNotificationSettings(payload.enabled);
}

void CalendarOwner::checkSummaryNotificationPermission() {
  summaryNotificationSettings(std::nullopt);
}

void CalendarOwner::joinCalendarEvent(const IDPayload& payload) {
  if (homeListShown()) joinCalendarEvent(payload.id);
}

void CalendarOwner::openCalendarEvent(const IDPayload& payload) {
  if (!homeListShown() || !calendar_) return;
  // The mark has to be set before the event is opened: openMeeting() compares against it when the
  // coordinator comes back with a meeting, and without a mark it returns without opening the note.
  markNavigation();
  calendar_->openEvent(payload.id);
}

// The calendar's section of the open settings, or the home list's card.
bool CalendarOwner::calendarCommandsAct() const {
  return environment_->settingsOpen() || homeListShown();
}

// One command with two effects: from the home list it only leads to the calendar settings, and
// inside the settings it connects the signed-in account. If settings are open over the home list,
// the settings branch is the one taken.
void CalendarOwner::connectCalendar() {
  const bool settingsOpen = environment_->settingsOpen();
  const bool home = homeListShown();
  if (home && !settingsOpen) {
    environment_->openCalendarSettings();
  } else if (settingsOpen && calendar_) {
    calendar_->connect(CalendarCoordinator::Account::signedIn);
  }
}

void CalendarOwner::setCalendarReminders(const CalendarRemindersPayload& payload) {
  if (calendarCommandsAct() && reminders_) reminders_->set(payload.enabled, payload.disabledApps);
}

void CalendarOwner::refreshCalendarReminders() {
  // start() serves as the refresh too; it is the same call that loadCalendar() makes.
  if (calendarCommandsAct() && reminders_) reminders_->start();
}

void CalendarOwner::addCalendarAccount() {
  if (calendarCommandsAct() && calendar_) calendar_->connect(CalendarCoordinator::Account::other);
}

void CalendarOwner::reopenCalendarAuthorization() {
  if (calendarCommandsAct() && calendar_) calendar_->reopenAuthorization();
}

void CalendarOwner::refreshCalendar() {
  if (calendarCommandsAct() && calendar_) calendar_->refresh(true);
}

void CalendarOwner::disconnectCalendar() {
  if (calendarCommandsAct() && calendar_) calendar_->disconnect();
}

void CalendarOwner::selectCalendarConnection(const IDPayload& payload) {
  if (calendarCommandsAct() && calendar_) calendar_->selectConnection(payload.id);
}

void CalendarOwner::selectCalendars(const SelectCalendarsPayload& payload) {
  if (calendarCommandsAct() && calendar_) calendar_->select(payload.ids);
}

// --- Reminders ---------------------------------------------------------------------

ReminderPanelView* CalendarOwner::panelView() {
  // Asked for once, as in bar(). Without a view panel_ is never made, and presentReminder()
  // answers false for each reminder.
  if (!panelMade_) {
    panelMade_ = true;
    if (platform_) panelView_ = platform_->makeReminderPanel();
    if (!panelView_) log::warning(kDomain, "no reminder panel: meeting reminders are not shown");
  }
  return panelView_.get();
}

bool CalendarOwner::presentReminder(const std::optional<CalendarReminder>& reminder) {
  CalendarEnvironment& d = *environment_;
  // Only showing is held back. An empty reminder skips this check, so one on screen can be taken
  // down while such an operation is open.
  if (reminder) {
    // A note folder or trash operation holds the window's corner of
    // attention: the reminder waits for the next tick.
    if (d.noteFolderOrTrashActionOpen()) return false;
  }
  // Tested before the meeting offer is sent away: without a panel nothing would take its place in
  // the corner.
  if (!panel_) return false;
  // A reminder takes the top right corner: a meeting offer there goes.
  if (reminder) environment_->activityReminderShown();
  return panel_->present(reminder);
}

bool CalendarOwner::reminderShown() {
  return reminders_ && reminders_->visible().has_value();
}

// Answers a reminder action's questions at the moment they are asked, because an action put off by
// defer() may run after the calendar was closed or rebuilt. The owner is held weakly; once it is
// gone there is no visible reminder and no home list, and the steps do nothing.
class CalendarOwner::ReminderActionHost final : public CalendarReminderActionHost {
 public:
  ReminderActionHost(CalendarEnvironment& environment, WeakPtr<CalendarOwner> owner)
      : d_(environment), owner_(std::move(owner)) {}

  bool defer(std::function<void()> retry) override {
    // The chat gets a copy and the template editor the original, because the retry is still needed
    // when the chat declines it. Only one of them ends up holding it, so the action runs again at
    // most once.
    if (d_.deferSelectedChatNavigation(retry)) return true;
    return d_.deferTemplateNavigation(std::move(retry));
  }
  bool settingsOpen() const override { return d_.settingsOpen(); }
  CalendarSessionAvailability availability() const override {
    CalendarOwner* owner = owner_.get();
    return owner ? owner->state_.calendarAvailability : CalendarSessionAvailability{};
  }
  std::optional<CalendarReminder> visible() const override {
    CalendarOwner* owner = owner_.get();
    if (!owner || !owner->reminders_) return std::nullopt;
    return owner->reminders_->visible();
  }
  // Stricter than the other session checks here: a refreshing session does not count as active.
  bool sessionActive() const override {
    return d_.client() && d_.client()->state() == SessionState::active;
  }
  CalendarWire::Date now() const override { return wallNow(d_.mainExecutor()); }
  // The answer is given before this returns, so the action must be ready for its callback to run
  // inside the call.
  void confirmDiscard(std::function<void(bool)> answer) override {
    answer(d_.confirmNoteDiscard());
  }
  void dismiss() override {
    CalendarOwner* owner = owner_.get();
    if (owner && owner->reminders_) owner->reminders_->dismiss();
  }
  bool atHomeList() const override {
    CalendarOwner* owner = owner_.get();
    return owner && owner->homeListShown();
  }
  void goHome() override { d_.goHome(); }
  // Taken after goHome() has changed the context, so the note lands.
  void markNavigation() override {
    if (CalendarOwner* owner = owner_.get()) owner->markNavigation();
  }
  void join(const std::string& event) override {
    if (CalendarOwner* owner = owner_.get()) owner->joinCalendarEvent(event);
  }
  // Opens the note only if markNavigation() was called before, since openMeeting() checks that
  // mark.
  void open(const std::string& event) override {
    CalendarOwner* owner = owner_.get();
    if (owner && owner->calendar_) owner->calendar_->openEvent(event);
  }

 private:
  CalendarEnvironment& d_;
  WeakPtr<CalendarOwner> owner_;
};

// The live snapshot, without the spinner hold and the time zone that the other overload adds for
// the page. A reference is returned, so the fallback has to be static to outlast the call.
const json& CalendarOwner::calendarSnapshot() const {
  static const json fallback = CalendarCoordinator::empty();
  return calendar_ ? calendar_->snapshot() : fallback;
}

std::optional<std::uint64_t> CalendarOwner::calendarRevision() const {
  // Without a calendar this is the number 0, not none, to go with the constant fallback snapshot
  // above.
  return calendar_ ? calendar_->revision() : 0;
}

CalendarReminderHost::Seen CalendarOwner::loadSeenReminders() {
  return store_.load();
}

void CalendarOwner::saveSeenReminders(const CalendarReminderHost::Seen& seen) {
  store_.save(seen);
}

bool CalendarOwner::adoptValidatedEvent(const json& event, const std::string& connector) {
  return calendar_ && calendar_->adoptReminderEvent(event, connector);
}

std::string CalendarOwner::reminderTimeZone() const {
  return environment_->timeZoneID();
}

void CalendarOwner::joinReminderEvent(const std::string& event) {
  reminderAction(event, true);
}

void CalendarOwner::openReminderNote(const std::string& event) {
  reminderAction(event, false);
}

void CalendarOwner::reminderDismissed() {
  if (reminders_) reminders_->dismiss();
}

void CalendarOwner::reminderAction(const std::string& id, bool join) {
  // The action object ends with this statement. The host is shared so that a retry put off until
  // later can keep it alive.
  CalendarReminderAction(
      std::make_shared<ReminderActionHost>(*environment_, weakFactory_.weakPtr()))
      .run(id, join);
}

// --- Availability ------------------------------------------------------------------

void CalendarOwner::installCalendarLifecycle() {
  if (lifecycleInstalled_) return;
  // Set even when no source is found, so the desktop is asked once per run and desktopLimits() can
  // tell unknown from not yet asked.
  lifecycleInstalled_ = true;
  if (platform_) availability_ = platform_->makeAvailability();
  if (!availability_) {
    log::warning(kDomain,
                 "the desktop session's state cannot be followed: reminders, the calendar menu "
                 "text and summary notifications stay off");
    return;
  }
  CalendarSessionAvailability& flags = state_.calendarAvailability;
  const SessionAvailability::Reading reading = availability_->initial();
  // Only what the reading knows is copied. An unknown value leaves its flag as it was, and for
  // these two desktopLimits() reports a flag that stays empty.
  if (reading.sessionInactive) flags.sessionInactive = reading.sessionInactive;
  if (reading.locked) flags.locked = reading.locked;
  if (reading.screenSleeping) flags.screenSleeping = *reading.screenSleeping;
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  Executor* main = &environment_->mainExecutor();
  // The reason comes as a view that may not outlast the signal, so the posted task carries its own
  // string.
  availability_->onChange = [self, main](std::string_view reason, bool suspended) {
    // Reacting may publish and re-enter; not from inside the signal.
    main->post([self, reason = std::string(reason), suspended] {
      if (CalendarOwner* owner = self.get()) owner->setCalendarSuspended(reason, suspended);
    });
  };
}

void CalendarOwner::setCalendarSuspended(std::string_view reason, bool suspended) {
  CalendarSessionAvailability& flags = state_.calendarAvailability;
  // A report that apply() answers with false ends here, so it neither stops meeting observation
  // nor starts a refresh.
  if (!flags.apply(reason, suspended)) return;
  // Every change, waking included, stops meeting observation until the
  // next poll finds the session eligible again.
  environment_->activityAvailabilityChanged();
  const bool allowed = flags.reminderAllowed();
  // Goes before the menu text and the reminders are brought up to date, so both already work from
  // the cleared state.
  if (!allowed) {
    if (summaries_) summaries_->clearTargets();
    if (calendar_) calendar_->invalidateMenuReceipt();
  }
  showCalendarMenu();
  tickReminders(allowed);
  // From here the session is eligible again. Enabled reminders ask for a refresh outright; with
  // only the menu text in use, refreshIfNeeded() decides; with neither, nothing is fetched.
  if (!allowed || !calendar_) return;
  if (remindersEnabled())
    calendar_->refresh(true);
  else if (calendarMenuCanRefresh())
    calendar_->refreshIfNeeded();
}

// --- Summary notifications ---------------------------------------------------------

SummaryNotificationDelivery* CalendarOwner::delivery() {
  if (!deliveryMade_) {
    deliveryMade_ = true;
    // notifications_ is kept as a member because delivery_ is built on a reference to it. Both
    // stay when a session closes, and the next coordinator is made over the same delivery.
    if (platform_) notifications_ = platform_->makeNotifications();
    if (notifications_)
      delivery_ = std::make_unique<SystemSummaryNotificationDelivery>(environment_->mainExecutor(),
                                                                      *notifications_);
  }
  return delivery_.get();
}

void CalendarOwner::prepareSummaryNotifications() {
  CalendarEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = d.client();
  // A refreshing session is enough here, so the settings screen can get its watcher during a
  // refresh as well.
  if (summaries_ || !sessionActiveOrRefreshing(client)) return;
  if (d.userID().empty() || d.workspace().empty()) return;
  SummaryNotificationDelivery* target = delivery();
  if (!target) return;
  const WeakPtr<CalendarEnvironment> weak = d.weakPtr();
  summaries_ = std::make_unique<SummaryNotificationCoordinator>(
      d.mainExecutor(),
      std::make_unique<SessionSummaryNotificationHost>(weak, state_, client, d.signedInScope(),
                                                       summaryClockForTesting_),
      *target);
  SummaryNotificationCoordinator* made = summaries_.get();
  const WeakPtr<CalendarOwner> self = weakFactory_.weakPtr();
  // The delivery outlives the coordinator, so this callback stays set after
  // closeSummaryNotifications(). The comparison with summaries_ has to come before made is
  // followed, since made may point to a coordinator already destroyed.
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
  // Without a watcher the job is dropped, not kept for one made later.
  if (summaries_) summaries_->registerJob(meeting, job);
}

void CalendarOwner::cancelSummaryNotification(const std::string& meeting) {
  if (summaries_) summaries_->cancel(meeting);
}

// --- Recording presentation --------------------------------------------------------

RecordingPresentation& CalendarOwner::presentation() {
  if (presentation_) return *presentation_;
  if (!playersMade_) {
    playersMade_ = true;
    // The players are asked for before the presentation exists, so its first pauseMedia() already
    // finds them. Without a media queue they stay null and pausing answers false.
    if (platform_ && platform_->mediaQueue()) players_ = platform_->makeMediaPlayers();
  }
  RecordingPresentationHost& host = *this;
  presentation_ = std::make_unique<RecordingPresentation>(environment_->mainExecutor(), host);
  return *presentation_;
}

void CalendarOwner::presentIndicator(const std::optional<std::string>& title) {
  showIndicator(title);
}

void CalendarOwner::moveWindowAside() {
  MainWindow* window = environment_->mainWindow();
  if (window != nullptr) window->moveToTopRightCorner();
}

Task<bool> CalendarOwner::pauseMedia(std::shared_ptr<RecordingEffectToken> token) {
  std::shared_ptr<Executor> queue = platform_ ? platform_->mediaQueue() : nullptr;
  // No players' bus: nothing can be confirmed paused.
  if (!queue || !players_) return []() -> Task<bool> { co_return false; }();
  // players_ is copied, not moved, since the next recording needs it again.
  return pauseOnQueue(std::move(queue), players_, std::move(token));
}

void CalendarOwner::presentationChanged() {
  environment_->publishShell(false);
}

void CalendarOwner::updateRecordingPresentation(const std::string& captureState) {
  // An application that has not recorded yet builds no presentation and asks for no players. Once
  // one exists IDLE is passed on as well, because it tells the presentation that the recording is
  // over.
  if (!presentation_ && captureState == "IDLE") return;
  presentation().update(captureState, environment_->recordingPreferences());
}

void CalendarOwner::closeRecordingPresentation() {
  // Closed but not destroyed. The indicator is cleared in either case, even where no presentation
  // was built.
  if (presentation_) presentation_->close();
  showIndicator(std::nullopt);
}

}  // namespace norvale
