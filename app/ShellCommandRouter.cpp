/*
 * Binds the shell page's action names to calls on the feature owners that the app delegate holds,
 * and answers the dispatcher's questions about the app's current state. The constructor makes the
 * dispatcher, fills it through the bind methods and verifies that the action table is covered.
 * After that, a command enters through dispatch, the dispatcher finds its handler, and the handler
 * checks the screen or session where it needs to and calls an owner. Handlers look up owners,
 * search sessions and pickers when they run, so they act on what exists at that moment. A handler
 * that finds nothing to act on still reports the command as done; only the first LOGOUT handler
 * passes a command further down.
 */
#include "app/ShellCommandRouter.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "app/AppObserver.h"
#include "app/lifecycle/ShellDispatcher.h"
#include "base/async/Clock.h"
#include "base/bridge/ShellCommand.h"
#include "base/check/Verify.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountFlows.h"
#include "features/folders/files/FolderFilesPayloads.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/navigation/FolderNavigationCommands.h"
#include "features/folders/rules/FolderCommands.h"
#include "features/home/rules/CurrentTimeZone.h"
#include "features/home/rules/HomeListCommands.h"
#include "features/home/rules/NoteSelectionCommands.h"
#include "features/home/rules/SearchCommands.h"
#include "features/home/rules/SelectedNoteSelection.h"
#include "features/local-backend/flows/LocalBackendController.h"
#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/notes/document/rules/NoteDocumentCommands.h"
#include "features/recipes/rules/RecipeCommands.h"
#include "features/recipes/rules/RecipeEditorEntry.h"
#include "features/search/values/SearchDateFilter.h"
#include "features/settings/rules/OpenSettingsPayload.h"
#include "features/shell/rules/ShellActionTable.h"
#include "platform/ui/FailureNoticeView.h"
#include "platform/ui/ModalRegistry.h"
#include "platform/ui/UITextField.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Binds the folder navigation's `action`, whose payload reads into `Payload`.
template <typename Payload>
void bindFolderNavigation(ShellDispatcher& dispatcher, AppDelegate& d, std::string_view action) {
  // This form of handler gets a flag beside the payload and hands it on unchanged. Other handlers
  // in this router that receive the flag leave it unnamed and ignore it; the folder navigation is
  // the one that needs it.
  dispatcher.bind<Payload>(action, [&d](const Payload& command, bool popupOnly) {
    d.owners().folders->handleFolderNavigationCommand(command, popupOnly);
    return HandlerResult::done;
  });
}

// Binds `action` to `run` on the commands `commands()` gives, the payload
// read into the struct `run` takes; nothing while `commands()` gives none
// (a feature this build does not make).
template <typename Commands, typename Payload>
void bindCommand(ShellDispatcher& dispatcher, std::string_view action,
                 const std::function<Commands*()>& commands,
                 void (Commands::*run)(const Payload&)) {
  // The accessor runs at each command, not once at binding, so a commands object that appears,
  // goes away or is replaced later is picked up. For example, SET_APPEARANCE asks the settings
  // owner for its commands object and then calls setAppearance on it with the payload.
  dispatcher.bind<Payload>(action, [commands, run](const Payload& payload) {
    if (Commands* target = commands()) (target->*run)(payload);
    return HandlerResult::done;
  });
}

// Binds the folder documents' `action`, whose payload reads into `Payload`.
template <typename Payload>
void bindFolderFiles(ShellDispatcher& dispatcher, AppDelegate& d, std::string action) {
  // The handler keeps its own copy of the action name and passes it along, because several actions
  // share one payload type. FILES_OPEN and FILES_CLOSE both arrive as FolderFilesPayload, and only
  // the name tells the owner which one was meant.
  dispatcher.bind<Payload>(action, [&d, action](const Payload& command) {
    d.owners().folders->handleFilesCommand(action, command);
    return HandlerResult::done;
  });
}

// The same for an action whose payload is empty.
template <typename Commands>
void bindCommand(ShellDispatcher& dispatcher, std::string_view action,
                 const std::function<Commands*()>& commands, void (Commands::*run)()) {
  // Overload resolution picks between the two bindCommand templates by the method's signature: a
  // method with one const reference parameter takes the payload form, one without parameters lands
  // here. Changing a method's parameters therefore also changes which payload its action is read
  // into.
  dispatcher.bind<NoPayload>(action, [commands, run](const NoPayload&) {
    if (Commands* target = commands()) (target->*run)();
    return HandlerResult::done;
  });
}

// Binds the recipes-screen command `action`, read into `Payload`, to the
// recipes owner.
template <typename Payload>
void bindRecipeCommand(ShellDispatcher& dispatcher, AppDelegate& d, std::string_view action) {
  dispatcher.bind<Payload>(action, [&d](const Payload& payload) {
    // The action name does not travel on, so whatever tells one recipe command from another has to
    // lie in the payload's type or values. Wrapping the payload in RecipeCommand lets a single
    // entry on the owner take these commands.
    d.owners().recipes->handleRecipeCommand(RecipeCommand(payload));
    return HandlerResult::done;
  });
}

// Binds the recipe editor entry `action`, read into `Payload`, to the
// recipes owner.
template <typename Payload>
void bindRecipeEditorEntry(ShellDispatcher& dispatcher, AppDelegate& d, std::string_view action) {
  dispatcher.bind<Payload>(action, [&d](const Payload& payload) {
    d.owners().recipes->openRecipeEditor(RecipeEditorEntry(payload));
    return HandlerResult::done;
  });
}

}  // namespace

// The returned views own no characters, so they are good only as long as the text they point at.
std::vector<std::string_view> ShellCommandRouter::unboundRealRowsForTesting() const {
  return dispatcher_->unboundRealRows();
}

// The dispatcher must exist before bindHandlers, which binds through it. It receives this router
// while the constructor is still running. Binding reads nothing from the delegate's owners; the
// handlers do that when a command arrives. A table row left without its handler fails the check at
// construction instead of waiting for the first such command.
ShellCommandRouter::ShellCommandRouter(AppDelegate& delegate) : delegate_(delegate) {
  dispatcher_ = std::make_unique<ShellDispatcher>(*this);
  bindHandlers();
  // Every action this build acts on has its handler.
  VERIFY(dispatcher_->everyRealRowBound());
}

// Defaulted here, where ShellDispatcher is a complete type, as deleting it through a
// std::unique_ptr requires.
ShellCommandRouter::~ShellCommandRouter() = default;

void ShellCommandRouter::bindHandlers() {
  // The handlers capture d by reference. As d is itself a reference, they refer to the delegate
  // and not to this frame, so they stay usable after binding ends, for as long as the delegate
  // lives. The other bind methods rely on the same thing.
  AppDelegate& d = delegate_;
  // One handler serves all the local backend actions. Each binding copies its action name, since
  // the loop variable is gone by the time a command arrives and the controller needs the name to
  // know what to do.
  for (const std::string& action : LocalBackendWire::actions())
    dispatcher_->bind<EpochPayload>(action, [&d, action](const EpochPayload& payload) {
      // The controller may be absent, and then the command is consumed without effect. It is taken
      // by reference so that the launch state keeps the owning pointer.
      if (auto& controller = d.launch().localBackendController)
        controller->handle(action, payload.epoch);
      return HandlerResult::done;
    });
  dispatcher_->bind<EpochPayload>("RETRY_CONNECTION", [&d](const EpochPayload& payload) {
    d.owners().notes->serviceReachability().retryConnection(payload.epoch);
    return HandlerResult::done;
  });
  dispatcher_->bind("RETRY_STARTUP", [&d](const ShellCommand&, bool) {
    // A retry makes sense only before the session is usable. A late RETRY_STARTUP, arriving after
    // startup has succeeded, is dropped, as is one that comes when there is no startup object.
    if (!d.sessionUsable() && d.launch().startup) d.launch().startup->retry();
    return HandlerResult::done;
  });
  dispatcher_->bind("DEVELOPMENT", [&d](const ShellCommand&, bool) {
    // Outside fixture mode the action is still bound, which keeps the table covered, but it does
    // nothing.
    if (d.launch().fixtureMode) d.showDevelopment();
    return HandlerResult::done;
  });
  dispatcher_->bind<OpenSettingsPayload>("OPEN_SETTINGS", [&d](const OpenSettingsPayload& payload) {
    d.owners().settings->openSettingsSection(payload.section);
    return HandlerResult::done;
  });
  dispatcher_->bind("CLOSE_SETTINGS", [&d](const ShellCommand&, bool) {
    d.owners().settings->closeSettings();
    return HandlerResult::done;
  });
  bindSettings();
  bindCalendar();
  bindNoteDocuments();
  bindRecording();
  bindAccount();
  bindHome();
  bindSearch();
  bindSearchScope();
}

void ShellCommandRouter::bindSettings() {
  AppDelegate& d = delegate_;
  // The settings screen takes its own commands; the dispatch has already
  // let through only what may act while settings are open.
  const std::function<SettingsCommandFlows*()> commands = [&d] {
    return d.owners().settings->settingsCommands();
  };
  // The generic parameter lets one helper take methods with and without a payload. The accessor is
  // declared as a std::function and not left as a plain lambda because bindCommand deduces the
  // commands type from it, and template deduction does not look through a conversion.
  const auto bind = [this, commands](std::string_view action, auto run) {
    bindCommand(*dispatcher_, action, commands, run);
  };
  using S = SettingsCommandFlows;
  bind("SET_APPEARANCE", &S::setAppearance);
  bind("SET_MISSION_CONTROL", &S::setMissionControl);
  bind("SET_RECORDING_PREFERENCES", &S::setRecordingPreferences);
  // This action and the next belong to the settings commands although their names speak of the
  // calendar. Reminders, accounts and calendar selection are bound in bindCalendar and go to the
  // calendar owner, so look in both places when adding a calendar action.
  bind("SET_CALENDAR_MENU_DISPLAY", &S::setCalendarMenuDisplay);
  bind("SET_CALENDAR_ZERO_PARTICIPANTS", &S::setCalendarZeroParticipants);
  bind("SET_MEETING_ACTIVITY_NOTIFICATIONS", &S::setMeetingActivityNotifications);
  bind("SET_CAPTURE_RETENTION_POLICY", &S::setCaptureRetentionPolicy);
  bind("REFRESH_SUMMARY_PREFERENCE", &S::refreshSummaryPreference);
  bind("SET_SUMMARY_PREFERENCE", &S::setSummaryPreference);
  bind("REFRESH_PROFILE", &S::refreshProfile);
  bind("SAVE_PROFILE", &S::saveProfile);
  bind("REFRESH_AI_PREFERENCES", &S::refreshAiPreferences);
  bind("SAVE_AI_PREFERENCES", &S::saveAiPreferences);
  bind("SAVE_WORKSPACE_GLOSSARY", &S::saveWorkspaceGlossary);
  bind("PREPARE_LOCAL_DIAGNOSTICS", &S::prepareLocalDiagnostics);
  bind("SAVE_LOCAL_DIAGNOSTICS", &S::saveLocalDiagnostics);
  bind("CANCEL_LOCAL_DIAGNOSTICS", &S::cancelLocalDiagnostics);
  bind("REFRESH_LOGIN_ITEM", &S::refreshLoginItem);
  bind("SET_LOGIN_ITEM", &S::setLoginItem);
  bind("OPEN_LOGIN_ITEM_SETTINGS", &S::openLoginItemSettings);
  bind("CHECK_AUDIO_PERMISSIONS", &S::checkAudioPermissions);
  bind("REFRESH_MICROPHONE_DEVICES", &S::refreshMicrophoneDevices);
  bind("SET_MICROPHONE_SELECTION", &S::setMicrophoneSelection);
  bind("SET_MICROPHONE_DEVICE", &S::setMicrophoneDevice);
}

void ShellCommandRouter::bindCalendar() {
  AppDelegate& d = delegate_;
  // The calendar decides where each of its commands may act.
  const std::function<CalendarCommandFlows*()> commands = [&d] {
    return d.owners().calendar->calendarCommands();
  };
  const auto bind = [this, commands](std::string_view action, auto run) {
    bindCommand(*dispatcher_, action, commands, run);
  };
  using C = CalendarCommandFlows;
  // The two summary notification actions go to the calendar's commands, not to the settings
  // screen's, even though the other summary preferences are bound in bindSettings.
  bind("SET_SUMMARY_NOTIFICATIONS", &C::setSummaryNotifications);
  bind("CHECK_SUMMARY_NOTIFICATION_PERMISSION", &C::checkSummaryNotificationPermission);
  bind("JOIN_CALENDAR_EVENT", &C::joinCalendarEvent);
  bind("OPEN_CALENDAR_EVENT", &C::openCalendarEvent);
  bind("CONNECT_CALENDAR", &C::connectCalendar);
  bind("SET_CALENDAR_REMINDERS", &C::setCalendarReminders);
  bind("REFRESH_CALENDAR_REMINDERS", &C::refreshCalendarReminders);
  bind("ADD_CALENDAR_ACCOUNT", &C::addCalendarAccount);
  bind("REOPEN_CALENDAR_AUTHORIZATION", &C::reopenCalendarAuthorization);
  bind("REFRESH_CALENDAR", &C::refreshCalendar);
  bind("DISCONNECT_CALENDAR", &C::disconnectCalendar);
  bind("SELECT_CALENDAR_CONNECTION", &C::selectCalendarConnection);
  bind("SELECT_CALENDARS", &C::selectCalendars);
}

void ShellCommandRouter::bindSearch() {
  AppDelegate& d = delegate_;
  // True on the list or results screen unless the home view is the trash, which is refused on
  // both. With the list screen showing the trash this gives false, and so does the note screen
  // whatever the view.
  const auto listGate = [&d] {
    return (d.shellScreen() == ShellScreen::list || d.shellScreen() == ShellScreen::search) &&
           d.owners().home->homeState().pages.view != HomeListView::trash;
  };
  // Null while there is no search coordinator, so callers test the result. The pointer is borrowed
  // from the home state and is looked up anew by each handler, not stored.
  const auto search = [&d]() -> SearchSession* {
    return d.owners().home->homeState().searchCoordinator.get();
  };
  // Searches again for the committed query with the stored conditions.
  const auto research = [&d, search] {
    // The conditions are read when this runs, so a handler that changes one must store it first
    // and call this afterwards. In the other order the search would still use the old condition.
    const HomeState& home = d.owners().home->homeState();
    if (SearchSession* session = search())
      session->search(home.searchCommittedQuery, home.searchFilter, home.searchDateFilter,
                      home.searchScope, home.searchSourceKind);
  };
  dispatcher_->bind("SEARCH_CLEAR", [search](const ShellCommand&, bool) {
    // There is no screen check here, unlike the query and paging actions: a search can be cleared
    // from any screen. The scope picker is closed first, while the session that holds it is still
    // in use.
    SearchSession* session = search();
    if (SearchScopePicker* picker = session ? session->scopePicker() : nullptr) picker->close();
    if (session) session->clear();
    return HandlerResult::done;
  });
  dispatcher_->bind<SearchQueryPayload>(
      "SEARCH_QUERY", [&d, listGate, search](const SearchQueryPayload& payload) {
        SearchSession* session = search();
        if (!listGate() || session == nullptr) return HandlerResult::done;
        // A new query closes the scope picker but keeps the stored filter, dates, scope and source
        // kind. The text comes from the payload and this handler does not write it to the
        // committed query, which is why closing the palette can go back to the committed one.
        if (SearchScopePicker* picker = session->scopePicker()) picker->close();
        const HomeState& home = d.owners().home->homeState();
        session->search(payload.query, home.searchFilter, home.searchDateFilter, home.searchScope,
                        home.searchSourceKind);
        return HandlerResult::done;
      });
  dispatcher_->bind<SearchQueryPayload>("SEARCH_SHOW_RESULTS",
                                        [&d, listGate](const SearchQueryPayload& payload) {
                                          if (listGate()) d.showSearchResults(payload.query);
                                          return HandlerResult::done;
                                        });
  dispatcher_->bind<SearchFilterPayload>("SEARCH_FILTER",
                                         [&d, research](const SearchFilterPayload& payload) {
                                           // The check comes before the setter so that a filter
                                           // sent from another screen is neither stored nor
                                           // searched with. Storing it anyway would quietly narrow
                                           // the next search. The source kind and date actions
                                           // follow the same order.
                                           if (d.shellScreen() != ShellScreen::search)
                                             return HandlerResult::done;
                                           d.owners().home->setSearchFilter(payload.filter);
                                           research();
                                           return HandlerResult::done;
                                         });
  dispatcher_->bind<SearchSourceKindPayload>(
      "SEARCH_SOURCE_KIND", [&d, research](const SearchSourceKindPayload& payload) {
        if (d.shellScreen() != ShellScreen::search) return HandlerResult::done;
        d.owners().home->setSearchSourceKind(payload.kind);
        research();
        return HandlerResult::done;
      });
  // A date filter the page's days or preset give, or the coordinator's
  // refusal of days it cannot take.
  const auto dates = [&d, search, research](const auto& makeFilter) {
    if (d.shellScreen() != ShellScreen::search) return HandlerResult::done;
    const std::string zone = currentTimeZoneID();
    std::optional<SearchDateFilter> filter;
    // Only the making of the filter is inside the try, so an exception from storing it or from
    // searching is not mistaken for refused days. On a refusal the session is told, the stored
    // date filter stays as it was and no search runs. The optional is declared outside so that the
    // filter outlives the block.
    try {
      filter = makeFilter(zone);
    } catch (const std::exception&) {
      if (SearchSession* session = search()) session->rejectDates();
      return HandlerResult::done;
    }
    d.owners().home->setSearchDateFilter(std::move(*filter));
    research();
    return HandlerResult::done;
  };
  dispatcher_->bind<SearchDatePresetPayload>(
      "SEARCH_DATE_PRESET", [&d, dates](const SearchDatePresetPayload& payload) {
        return dates([&](const std::string& zone) {
          // The time comes from the app's clock service and is converted to fractional seconds, so
          // a duration of 1,500 milliseconds is passed as 1.5. The inner lambda may capture the
          // payload by reference because the shared helper calls it before returning.
          const auto now = d.services().main.clock().now(ClockKind::wall);
          return SearchDateFilter::resolvePreset(payload.preset,
                                                 std::chrono::duration<double>(now).count(), zone);
        });
      });
  dispatcher_->bind<SearchDatesPayload>("SEARCH_DATES", [dates](const SearchDatesPayload& payload) {
    return dates([&](const std::string& zone) {
      return SearchDateFilter::make(payload.fromDay, payload.toDay, zone);
    });
  });
  dispatcher_->bind("SEARCH_CLOSE_PALETTE", [&d, search, research](const ShellCommand&, bool) {
    // The palette and the results screen share one session, so typing in the palette replaces the
    // results. On the results screen, closing it therefore searches again for the committed query:
    // after typing "plan b" over a committed "plan", the results for "plan" return. On the list
    // nothing lies behind the palette, so the session is just cleared. Other screens are left
    // alone.
    if (d.shellScreen() == ShellScreen::search) {
      research();
    } else if (d.shellScreen() == ShellScreen::list) {
      if (SearchSession* session = search()) session->clear();
    }
    return HandlerResult::done;
  });
  dispatcher_->bind("SEARCH_BACK", [&d](const ShellCommand&, bool) {
    const HomeState& home = d.owners().home->homeState();
    // Going back needs the note screen, the return flag that OPEN_SEARCH_RESULT sets, and a
    // committed query to show. A note opened from the list's palette has the flag off, so the
    // action does nothing there.
    if (d.shellScreen() == ShellScreen::note && home.searchCanReturn &&
        !home.searchCommittedQuery.empty())
      d.showSearchResults(home.searchCommittedQuery);
    return HandlerResult::done;
  });
  dispatcher_->bind<SearchPagePayload>(
      "SEARCH_PAGE", [listGate, search](const SearchPagePayload& payload) {
        if (SearchSession* session = search(); listGate() && session)
          session->page(payload.direction);
        return HandlerResult::done;
      });
  dispatcher_->bind<IDPayload>("OPEN_SEARCH_RESULT", [&d, listGate,
                                                      search](const IDPayload& payload) {
    SearchSession* session = search();
    // The hit is checked before the user is asked about discarding, so a stale result raises no
    // question. If the user declines, the handler leaves before it has changed any state.
    if (!listGate() || session == nullptr || !session->result(payload.id))
      return HandlerResult::done;
    if (!d.owners().notes->confirmDiscard(false)) return HandlerResult::done;
    // The alert may have let anything happen: look the hit up again.
    session = search();
    // The hit is held by value. It is still needed for the note's fields after the session is
    // cleared below, when the session's own results can no longer be relied on.
    const std::optional<SearchResult> hit = session ? session->result(payload.id) : std::nullopt;
    if (!hit) return HandlerResult::done;
    const HomeState& home = d.owners().home->homeState();
    // Returning to results is offered only when there are results to return to: the hit was opened
    // on the results screen and a query is committed. From the list screen this stores false, even
    // if an earlier search left a committed query.
    d.owners().home->setSearchCanReturn(d.shellScreen() == ShellScreen::search &&
                                        !home.searchCommittedQuery.empty());
    d.owners().notes->setNoteMeetingInput(hit->meetingID);
    // Segment 0 is the raw note and 1 stands for the rest, the same numbering as in KIND and
    // OPEN_NOTE. A hit of kind "TRANSCRIPT" therefore selects segment 1, and the transcript is
    // asked for by the first argument of openConfirmed.
    d.owners().notes->setNoteKindSegment(hit->sourceKind == "RAW" ? 0 : 1);
    session->clear();
    // The note's id, title and time are taken from the hit itself, as the note need not be among
    // the loaded list items. The occurredAt key is always written, with null when the hit has no
    // time.
    d.owners().notes->openConfirmed(
        hit->sourceKind == "TRANSCRIPT", home.searchCanReturn, false,
        json{{"id", hit->meetingID},
             {"title", hit->title},
             {"occurredAt", hit->occurredAt ? json(*hit->occurredAt) : json(nullptr)}});
    return HandlerResult::done;
  });
}

void ShellCommandRouter::bindSearchScope() {
  AppDelegate& d = delegate_;
  // Only on the results screen, and only on the picker of the search that
  // exists now.
  const auto picker = [&d]() -> SearchScopePicker* {
    SearchSession* session = d.owners().home->homeState().searchCoordinator.get();
    // Null unless the results screen is showing, a session exists and that session has a picker.
    // Handlers that go through this are thus gated by screen without a check of their own.
    return d.shellScreen() == ShellScreen::search && session ? session->scopePicker() : nullptr;
  };
  // Stores the scope, closes the picker and searches again with it.
  const auto narrow = [&d](SearchFolderScope scope) {
    // The scope is stored first because the search below reads it back from the home state. It
    // stays stored even when there is no session, in which case nothing is closed or searched. The
    // picker is looked up here again, so callers need not pass theirs.
    d.owners().home->setSearchScope(std::move(scope));
    const HomeState& home = d.owners().home->homeState();
    SearchSession* session = home.searchCoordinator.get();
    if (session == nullptr) return;
    if (SearchScopePicker* shown = session->scopePicker()) shown->close();
    session->search(home.searchCommittedQuery, home.searchFilter, home.searchDateFilter,
                    home.searchScope, home.searchSourceKind);
  };
  // Binds a picker method that takes no arguments. The router is used only while binding; the
  // handler itself keeps the accessor and the method pointer, and finds the picker anew for each
  // command.
  const auto simple = [this, picker](const char* action, void (SearchScopePicker::*run)()) {
    dispatcher_->bind(action, [picker, run](const ShellCommand&, bool) {
      if (SearchScopePicker* shown = picker()) (shown->*run)();
      return HandlerResult::done;
    });
  };
  simple("SEARCH_SCOPE_OPEN", &SearchScopePicker::open);
  simple("SEARCH_SCOPE_CLOSE", &SearchScopePicker::close);
  simple("SEARCH_SCOPE_CLEAR_RESULTS", &SearchScopePicker::clearResults);
  dispatcher_->bind<SearchScopeQueryPayload>("SEARCH_SCOPE_QUERY",
                                             [picker](const SearchScopeQueryPayload& payload) {
                                               if (SearchScopePicker* shown = picker())
                                                 shown->search(payload.query);
                                               return HandlerResult::done;
                                             });
  dispatcher_->bind<SearchPagePayload>("SEARCH_SCOPE_PAGE",
                                       [picker](const SearchPagePayload& payload) {
                                         if (SearchScopePicker* shown = picker())
                                           shown->page(payload.direction);
                                         return HandlerResult::done;
                                       });
  dispatcher_->bind<IDPayload>("SEARCH_SCOPE_SELECT", [picker, narrow](const IDPayload& payload) {
    SearchScopePicker* shown = picker();
    if (shown == nullptr) return HandlerResult::done;
    // The page sends only an id, and the scope comes from the picker's own results, so an id the
    // picker does not know changes nothing. The scope is a separate value here and survives the
    // picker being closed in narrow.
    if (std::optional<SearchFolderScope> scope = shown->result(payload.id))
      narrow(std::move(*scope));
    return HandlerResult::done;
  });
  dispatcher_->bind("SEARCH_SCOPE_CLEAR", [&d, narrow](const ShellCommand&, bool) {
    // Clearing the scope checks the screen itself and does not go through the picker accessor,
    // because it must also work while no picker exists. It stores the whole workspace as the scope
    // and searches again.
    if (d.shellScreen() == ShellScreen::search) narrow(SearchFolderScope::workspace());
    return HandlerResult::done;
  });
}

void ShellCommandRouter::bindHome() {
  AppDelegate& d = delegate_;
  dispatcher_->bind("HOME", [this, &d](const ShellCommand& command, bool) {
    // A true result means the home owner has taken the command over, and going home now would run
    // ahead of that. The command comes back later through the delegate's dispatchShell and reaches
    // this handler again. Capturing the router is sound since it holds the dispatcher that keeps
    // the handler.
    if (!deferFolderChatDeparture(command)) d.owners().home->goHome();
    return HandlerResult::done;
  });
  dispatcher_->bind<ListViewPayload>("VIEW", [&d](const ListViewPayload& payload) {
    const ShellScreen screen = d.shellScreen();
    // The recipes screen has its own way out, which takes the view by its wire name, so none of
    // the folder and search steps below run for it. A screen other than recipes, list, search or
    // folders, such as an open note, ignores the command.
    if (screen == ShellScreen::recipes) {
      d.owners().recipes->leaveRecipesToList(std::string(wireName(payload.view)), nullptr);
      return HandlerResult::done;
    }
    if (screen != ShellScreen::list && screen != ShellScreen::search &&
        screen != ShellScreen::folders)
      return HandlerResult::done;
    AppOwners& owners = d.owners();
    // Folder navigation and search are put away before the screen changes, and the view is
    // selected last, once the list is the current screen. Both the stored search conditions and
    // the live session are cleared, so neither carries over into the list.
    owners.folders->closeFolderNavigationPopup();
    owners.folders->detachFolderNavigation();
    owners.folders->hideFolders();
    d.resetSearch();
    if (SearchSession* session = owners.home->homeState().searchCoordinator.get()) session->clear();
    d.setShellScreen(ShellScreen::list);
    owners.home->selectView(payload.view);
    return HandlerResult::done;
  });
  dispatcher_->bind("REFRESH", [&d](const ShellCommand&, bool) {
    if (d.shellScreen() != ShellScreen::list) return HandlerResult::done;
    // Chat failures are forgotten in both the chat and the home owner before the list is
    // refreshed, so a refresh is also a fresh start for chats that had failed.
    d.owners().chat->forgetFailedChatBindings();
    d.owners().home->clearChatFailures();
    d.owners().home->refreshList();
    return HandlerResult::done;
  });
  dispatcher_->bind("MORE", [&d](const ShellCommand&, bool) {
    if (d.shellScreen() == ShellScreen::list) d.owners().home->moreMeetings();
    return HandlerResult::done;
  });
  // The selection's own commands; the chat it opens is bound apart.
  for (const bool only : {false, true})
    dispatcher_->bind<NoteSelectionTogglePayload>(
        only ? "NOTE_SELECTION_SINGLE" : "NOTE_SELECTION_SET",
        [&d, only](const NoteSelectionTogglePayload& command) {
          // The selection is handed over only inside changeSelection, and the router does not
          // touch it otherwise. The edit captures the payload by reference, so it must run before
          // changeSelection returns. The loop's flag is captured by value: true makes this the
          // single selection, false the plain toggle. The other selection actions use the same
          // form.
          d.owners().home->changeSelection(
              [&](SelectedNoteSelection& selection) { selection.toggle(command, only); });
          return HandlerResult::done;
        });
  dispatcher_->bind<NoteSelectionRangePayload>(
      "NOTE_SELECTION_RANGE", [&d](const NoteSelectionRangePayload& command) {
        d.owners().home->changeSelection(
            [&](SelectedNoteSelection& selection) { selection.selectRange(command); });
        return HandlerResult::done;
      });
  dispatcher_->bind<EpochRevisionPayload>(
      "NOTE_SELECTION_CLEAR", [&d](const EpochRevisionPayload& command) {
        d.owners().home->changeSelection(
            [&](SelectedNoteSelection& selection) { selection.clear(command); });
        return HandlerResult::done;
      });
  dispatcher_->bind<NoteSelectionVisiblePayload>(
      "NOTE_SELECTION_VISIBLE", [&d](const NoteSelectionVisiblePayload& command) {
        d.owners().home->changeSelection(
            [&](SelectedNoteSelection& selection) { selection.selectVisible(command); });
        return HandlerResult::done;
      });
  dispatcher_->bind<ChatLayoutPayload>("HOME_CHAT_LAYOUT", [&d](const ChatLayoutPayload& payload) {
    d.owners().home->homeChatLayout(payload.sidebar, payload.obscured);
    return HandlerResult::done;
  });
  dispatcher_->bind<NoPayload>("OPEN_FOLDERS", [&d](const NoPayload&) {
    // The recipes screen is left for the list first, then the folders open.
    if (d.shellScreen() == ShellScreen::recipes) {
      // Leaving the recipes screen may finish after this handler has returned, so the follow-up
      // holds the delegate weakly and does nothing if it is gone by then.
      const WeakPtr<AppDelegate> weak = d.weakPtr();
      d.owners().recipes->leaveRecipesToList("ALL", [weak] {
        if (AppDelegate* self = weak.get()) self->owners().folders->openFolders();
      });
      return HandlerResult::done;
    }
    d.owners().folders->openFolders();
    return HandlerResult::done;
  });
  // The folders pane's commands go to its one entry, read, but for those
  // with a handler of their own.
  forEachFolderCommandType([this, &d]<typename Payload>() {
    // Each payload type names its own action, so a new folder command type is bound here without
    // another line. Types with no row in the table are passed over, as are rows marked ownHandler,
    // which would otherwise be bound a second time. The return skips just that one type and the
    // walk goes on.
    const ShellActionRow* row = ShellActionTable::find(Payload::action);
    if (row == nullptr || row->has(Trait::ownHandler)) return;
    dispatcher_->bind<Payload>(Payload::action, [&d](const Payload& command) {
      d.owners().folders->handleFolderCommand(FolderCommand(command));
      return HandlerResult::done;
    });
  });
  bindFolderNavigation<FolderNavigationRootsPagePayload>(*dispatcher_, d, "FOLDER_NAV_ROOTS_PAGE");
  bindFolderNavigation<FolderNavigationChildrenPagePayload>(*dispatcher_, d,
                                                            "FOLDER_NAV_CHILDREN_PAGE");
  bindFolderNavigation<FolderNavigationTogglePayload>(*dispatcher_, d, "FOLDER_NAV_TOGGLE");
  bindFolderNavigation<FolderNavigationPopupOpenPayload>(*dispatcher_, d, "FOLDER_NAV_POPUP_OPEN");
  bindFolderNavigation<FolderNavigationPopupClosePayload>(*dispatcher_, d,
                                                          "FOLDER_NAV_POPUP_CLOSE");
  bindFolderNavigation<FolderNavigationPopupPagePayload>(*dispatcher_, d, "FOLDER_NAV_POPUP_PAGE");
  bindFolderNavigation<FolderNavigationOpenPayload>(*dispatcher_, d, "FOLDER_NAV_OPEN");
  bindFolderNavigation<FolderNavigationBackPayload>(*dispatcher_, d, "FOLDER_NAV_BACK");
  bindFolderNavigation<FolderNavigationRetryPayload>(*dispatcher_, d, "FOLDER_NAV_RETRY");
  for (const char* action : {"FILES_OPEN", "FILES_CLOSE", "FILES_IMPORT", "FILES_NEW_TEXT",
                             "FILES_REFRESH", "FILES_RECONCILE", "FILES_CLEAR_SELECTION"})
    bindFolderFiles<FolderFilesPayload>(*dispatcher_, d, action);
  bindFolderFiles<FolderFilesSearchPayload>(*dispatcher_, d, "FILES_SEARCH");
  bindFolderFiles<FolderFilesPagePayload>(*dispatcher_, d, "FILES_PAGE");
  for (const char* action :
       {"FILES_OPEN_SOURCE", "FILES_EDIT_TEXT", "FILES_DELETE", "FILES_RETRY", "FILES_DOWNLOAD"})
    bindFolderFiles<FolderFilesDocumentPayload>(*dispatcher_, d, action);
  for (const char* action : {"FILES_DELETE_CONFIRM", "FILES_CANCEL_MODAL", "FILES_TEXT_DISCARD"})
    bindFolderFiles<FolderFilesModalPayload>(*dispatcher_, d, action);
  bindFolderFiles<FolderFilesSelectPayload>(*dispatcher_, d, "FILES_SELECT");
  bindFolderFiles<FolderFilesResolvePayload>(*dispatcher_, d, "FILES_TEXT_RESOLVE");
  bindFolderFiles<FolderFilesTextStatusPayload>(*dispatcher_, d, "FILES_TEXT_STATUS");
  // Saving and closing carry the same draft and differ only in the flag, false for FILES_TEXT_SAVE
  // and true for FILES_TEXT_CLOSE. They go to an entry of their own because the draft has to reach
  // the owner together with that decision.
  for (const bool close : {false, true})
    dispatcher_->bind<FolderFilesTextPayload>(close ? "FILES_TEXT_CLOSE" : "FILES_TEXT_SAVE",
                                              [&d, close](const FolderFilesTextPayload& draft) {
                                                d.owners().folders->handleFilesText(draft, close);
                                                return HandlerResult::done;
                                              });
  dispatcher_->bind("OPEN_RECIPES", [&d](const ShellCommand&, bool) {
    d.owners().recipes->openRecipes();
    return HandlerResult::done;
  });
  dispatcher_->bind("CLOSE_RECIPES", [&d](const ShellCommand&, bool) {
    d.owners().recipes->leaveRecipesToEntry();
    return HandlerResult::done;
  });
  // These four open the recipe editor and go to openRecipeEditor. The commands of the recipes
  // screen go to handleRecipeCommand, so an action bound with the wrong helper would reach the
  // wrong entry.
  bindRecipeEditorEntry<NewRecipePayload>(*dispatcher_, d, "NEW_RECIPE");
  bindRecipeEditorEntry<RecoverRecipeDraftPayload>(*dispatcher_, d, "RECOVER_RECIPE_DRAFT");
  bindRecipeEditorEntry<EditRecipePayload>(*dispatcher_, d, "EDIT_RECIPE");
  bindRecipeEditorEntry<CopyRecipePayload>(*dispatcher_, d, "COPY_RECIPE");
  // The recipes screen's own commands.
  bindRecipeCommand<LoadRecipesPayload>(*dispatcher_, d, "LOAD_RECIPES");
  bindRecipeCommand<PageRecipesPayload>(*dispatcher_, d, "PAGE_RECIPES");
  bindRecipeCommand<PreviewRecipePayload>(*dispatcher_, d, "PREVIEW_RECIPE");
  bindRecipeCommand<SetRecipeSavedPayload>(*dispatcher_, d, "SET_RECIPE_SAVED");
  bindRecipeCommand<SearchRecipeTargetsPayload>(*dispatcher_, d, "SEARCH_RECIPE_TARGETS");
  bindRecipeCommand<PageRecipeTargetsPayload>(*dispatcher_, d, "PAGE_RECIPE_TARGETS");
  bindRecipeCommand<SelectRecipeTargetPayload>(*dispatcher_, d, "SELECT_RECIPE_TARGET");
  bindRecipeCommand<SelectRecipeModelPayload>(*dispatcher_, d, "SELECT_RECIPE_MODEL");
  bindRecipeCommand<RunRecipePayload>(*dispatcher_, d, "RUN_RECIPE");
  bindRecipeCommand<RetryRecipeRunPayload>(*dispatcher_, d, "RETRY_RECIPE_RUN");
  bindRecipeCommand<OpenRecipeResultPayload>(*dispatcher_, d, "OPEN_RECIPE_RESULT");
  bindRecipeCommand<ResetRecipeRunPayload>(*dispatcher_, d, "RESET_RECIPE_RUN");
  // The folder chat's layout goes to the home owner, like that of the home chat, and not to the
  // folders owner.
  dispatcher_->bind<FolderChatLayoutPayload>("FOLDER_CHAT_LAYOUT",
                                             [&d](const FolderChatLayoutPayload& layout) {
                                               d.owners().home->folderChatLayout(layout);
                                               return HandlerResult::done;
                                             });
  dispatcher_->bind("CHAT", [&d](const ShellCommand&, bool) {
    if (d.shellScreen() == ShellScreen::note) d.owners().home->showChat();
    return HandlerResult::done;
  });
  dispatcher_->bind<EpochRevisionPayload>("OPEN_SELECTED_CHAT",
                                          [&d](const EpochRevisionPayload& selection) {
                                            d.owners().home->openSelectedChat(selection);
                                            return HandlerResult::done;
                                          });
  // The panels' opening commands; the rest of their commands are the open
  // panel's, taken before the rows.
  dispatcher_->bind<EpochRevisionPayload>("TRASH_SELECTED_NOTES",
                                          [&d](const EpochRevisionPayload& selection) {
                                            // This action and the three after it, which restore a
                                            // note or open the folder panel, test the session
                                            // here. Without a usable session the command is
                                            // consumed and no panel opens.
                                            if (d.sessionUsable())
                                              d.owners().home->trashSelectedNotes(selection);
                                            return HandlerResult::done;
                                          });
  dispatcher_->bind<IDPayload>("RESTORE_NOTE", [&d](const IDPayload& note) {
    if (d.sessionUsable()) d.owners().home->restoreTrashedNote(note);
    return HandlerResult::done;
  });
  // The two folder actions share one handler: CREATE_SELECTED_FOLDER passes true to make a new
  // folder, and ADD_SELECTED_TO_FOLDER passes false to use an existing one.
  for (const bool create : {false, true})
    dispatcher_->bind<EpochRevisionPayload>(
        create ? "CREATE_SELECTED_FOLDER" : "ADD_SELECTED_TO_FOLDER",
        [&d, create](const EpochRevisionPayload& selection) {
          if (d.sessionUsable()) d.owners().home->openNoteFolderAction(selection, create);
          return HandlerResult::done;
        });
}

void ShellCommandRouter::bindRecording() {
  AppDelegate& d = delegate_;
  // Builds a handler for each of two actions that open the same transcript tab in the recording
  // details mode. AUDIO gets false and only shows the panel; START_RECORDING gets true and also
  // asks for a recording. The inner lambda copies the flag, since the outer call has ended when a
  // command arrives.
  const auto show = [&d](bool start) {
    return [&d, start](const ShellCommand&, bool) {
      if (d.shellScreen() != ShellScreen::note) return HandlerResult::done;
      ShowAudioRequest request;
      request.startRecording = start;
      request.initialTab = ShowAudioRequest::Tab::transcript;
      request.initialMode = AudioPanelView::Mode::recordingDetails;
      d.owners().recording->showAudio(request);
      return HandlerResult::done;
    };
  };
  dispatcher_->bind("AUDIO", show(false));
  dispatcher_->bind("START_RECORDING", show(true));
  // The summary menu's templates item: the panel opens on the summary tab's
  // template list.
  dispatcher_->bind("OPEN_SUMMARY_TEMPLATES", [&d](const ShellCommand&, bool) {
    // The note screen alone is not enough here: a note must also have been opened. The request
    // leaves startRecording at its default, unlike the two audio actions, which set it.
    if (d.shellScreen() != ShellScreen::note || !d.owners().notes->openedNote())
      return HandlerResult::done;
    ShowAudioRequest request;
    request.initialTab = ShowAudioRequest::Tab::summary;
    request.initialMode = AudioPanelView::Mode::templates;
    d.owners().recording->showAudio(request);
    return HandlerResult::done;
  });
  // The shell's pause ends the recording, as its end does.
  for (const char* action : {"PAUSE_RECORDING", "END_RECORDING"})
    dispatcher_->bind(action, [&d](const ShellCommand&, bool) {
      if (d.shellScreen() == ShellScreen::note) d.owners().recording->manualStopRecording();
      return HandlerResult::done;
    });
  dispatcher_->bind("RESUME_RECORDING", [&d](const ShellCommand&, bool) {
    if (d.shellScreen() == ShellScreen::note) d.owners().recording->resumeRecording();
    return HandlerResult::done;
  });
  dispatcher_->bind("GENERATE_RECORDING_NOTES", [&d](const ShellCommand&, bool) {
    if (d.shellScreen() == ShellScreen::note)
      d.owners().recording->generateNoteFromCurrentInput(std::nullopt);
    return HandlerResult::done;
  });
  dispatcher_->bind("EDIT_METADATA", [&d](const ShellCommand&, bool) {
    if (d.shellScreen() == ShellScreen::note) d.owners().activity->editMetadata();
    return HandlerResult::done;
  });
  dispatcher_->bind("SHARE", [&d](const ShellCommand&, bool) {
    if (d.shellScreen() == ShellScreen::note) d.showSharing();
    return HandlerResult::done;
  });
  dispatcher_->bind<OpenSummaryMenuPayload>("OPEN_SUMMARY_MENU",
                                            [&d](const OpenSummaryMenuPayload& payload) {
                                              d.owners().summaries->showSummaryMenu(payload);
                                              return HandlerResult::done;
                                            });
}

void ShellCommandRouter::bindAccount() {
  AppDelegate& d = delegate_;
  dispatcher_->bind("OPEN_LOGIN", [&d](const ShellCommand&, bool) {
    // .value on flags this application computes itself, never outside data.
    const json flags = d.loginAvailability();
    // A missing flag counts as false, so the login is shown only when the delegate states outright
    // that it is possible.
    if (flags.value("canLogin", false)) d.owners().account->showLogin();
    return HandlerResult::done;
  });
  // A session whose stored login could not be deleted may sign out again
  // before the signed-in gate; a signed-in one signs out after it.
  dispatcher_->bind("LOGOUT", [&d](const ShellCommand&, bool) {
    // .value on flags this application computes itself, never outside data.
    const json flags = d.loginAvailability();
    // With the flag false the result is continueDown, so the dispatcher carries on to the
    // signed-in gate and the handler bound behind it signs out. With the flag true the sign-out
    // happens here and done stops the command, so it does not run twice. Returning done in both
    // cases would swallow an ordinary sign-out.
    if (!flags.value("canRetryLogout", false)) return HandlerResult::continueDown;
    d.owners().account->signOut();
    return HandlerResult::done;
  });
  dispatcher_->bindAfterSignedInGate("LOGOUT", [&d](const ShellCommand&, bool) {
    d.owners().account->signOut();
    return HandlerResult::done;
  });
}

void ShellCommandRouter::bindNoteDocuments() {
  AppDelegate& d = delegate_;
  // The three recovery actions pass on the operation and epoch the page sent without judging them
  // here. Whether they still match the current note is left to the notes owner.
  dispatcher_->bind<NoteOperationPayload>(
      "RETRY_NOTE_SAVE", [&d](const NoteOperationPayload& payload) {
        d.owners().notes->retryNoteSave(payload.operation, payload.epoch);
        return HandlerResult::done;
      });
  dispatcher_->bind<NoteOperationPayload>(
      "RETRY_NOTE_INPUT_RELEASE", [&d](const NoteOperationPayload& payload) {
        d.owners().notes->retryNoteInputRelease(payload.operation, payload.epoch);
        return HandlerResult::done;
      });
  dispatcher_->bind<NoteOperationPayload>(
      "LOAD_LATEST_NOTE", [&d](const NoteOperationPayload& payload) {
        d.owners().notes->loadLatestNote(payload.operation, payload.epoch);
        return HandlerResult::done;
      });
  dispatcher_->bind("CREATE_NOTE", [&d](const ShellCommand&, bool) {
    if (d.shellScreen() != ShellScreen::list && d.shellScreen() != ShellScreen::search)
      return HandlerResult::done;
    // The search state and the typed title are cleared before the note is created, so nothing from
    // the screen being left is carried into it.
    d.resetSearch();
    d.owners().notes->clearNoteTitleInput();
    d.owners().notes->createNote(false);
    return HandlerResult::done;
  });
  dispatcher_->bind<IDPayload>("OPEN_NOTE", [&d](const IDPayload& payload) {
    const MeetingPages& pages = d.owners().home->homeState().pages;
    if (d.shellScreen() != ShellScreen::list || pages.view == HomeListView::trash)
      return HandlerResult::done;
    // Only an id among the loaded list items may be opened. An item without a string id yields a
    // null pointer and is passed over. This comes before the discard question, so an unknown id
    // does not prompt the user.
    const bool listed = std::any_of(pages.items.begin(), pages.items.end(), [&](const json& item) {
      const std::string* itemID = stringAt(item, "id");
      return itemID != nullptr && *itemID == payload.id;
    });
    if (!listed || !d.owners().notes->confirmDiscard(false)) return HandlerResult::done;
    d.owners().notes->setNoteMeetingInput(payload.id);
    // The view decides both the segment and the third argument below. The "mine" view gives
    // segment 0 and false, while the "all" view gives segment 1 and true. openConfirmed is passed
    // neither the id nor the segment in this case, so both must be set before it is called.
    d.owners().notes->setNoteKindSegment(pages.view == HomeListView::mine ? 0 : 1);
    d.owners().notes->openConfirmed(false, false, pages.view == HomeListView::all, std::nullopt);
    return HandlerResult::done;
  });
  dispatcher_->bind<NoteKindPayload>("KIND", [&d](const NoteKindPayload& payload) {
    if (d.shellScreen() != ShellScreen::note || !d.owners().notes->openedNote())
      return HandlerResult::done;
    // changeKind takes no argument and works from the stored segment, so the segment has to be set
    // first.
    d.owners().notes->setNoteKindSegment(payload.raw ? 0 : 1);
    d.owners().notes->changeKind();
    return HandlerResult::done;
  });
  dispatcher_->bind<DraftNoteTitlePayload>(
      "DRAFT_NOTE_TITLE", [&d](const DraftNoteTitlePayload& payload) {
        d.owners().notes->draftNoteTitle(payload.token, payload.title, payload.revision,
                                         payload.version, payload.flush);
        return HandlerResult::done;
      });
}

void ShellCommandRouter::dispatch(const ShellCommand& command, bool folderNavigationPopupOnly) {
  // The observer is told after the handler has run, because it receives the result along with the
  // action's name. It is optional, and dispatch works the same without one.
  const DispatchResult result = dispatcher_->dispatch(command, folderNavigationPopupOnly);
  if (AppObserver* observer = delegate_.services().observer)
    observer->dispatched(command.action(), result);
}

// This method and those below answer from the delegate and its owners at each call and keep no
// copy. A change made by one handler is therefore seen the next time the dispatcher asks.
bool ShellCommandRouter::guidePresented() {
  const AccountState& account = delegate_.owners().account->accountState();
  return account.meetingGuideShown || account.onboardingAudioShown;
}

void ShellCommandRouter::refreshShellContext() {
  delegate_.refreshShellContext();
}

std::int64_t ShellCommandRouter::shellContextEpoch() {
  return delegate_.launch().shellContext.epoch();
}

void ShellCommandRouter::cancelActivityStart() {
  delegate_.owners().activity->cancelActivityStart();
}

bool ShellCommandRouter::noteFolderOpening() {
  return delegate_.owners().home->homeState().noteFolderOpening.has_value();
}

DispatchContext::Panel ShellCommandRouter::trashPanel() {
  return delegate_.owners().home->trashPanel();
}

DispatchContext::Panel ShellCommandRouter::noteFolderPanel() {
  return delegate_.owners().home->noteFolderPanel();
}

bool ShellCommandRouter::available() {
  AppDelegate& d = delegate_;
  const WindowState& windows = d.windows();
  const ChatState& chat = d.owners().chat->chatState();
  // The shell is available only when it works, nothing covers it and no entry or return is still
  // pending. The pending flags matter because a second command could otherwise start another
  // change before the first has shown its screen. A failure notice blocks only while visible: one
  // that exists but is hidden lets this go on to the next test. The null test must stay ahead of
  // isVisible.
  return windows.shellOperational &&
         (windows.shellFailure == nullptr || !windows.shellFailure->isVisible()) &&
         !windows.auxiliaryPanel && !d.owners().activity->metadataSheet() && !d.modalSurfaceUp() &&
         !d.owners().recipes->recipePanelOpen() && !d.owners().recipes->recipeResultOpening() &&
         !d.owners().recipes->recipeEntryPending() &&
         !d.owners().folders->screenState().folderEntryPending && !chat.selectedChatEntryPending &&
         !chat.selectedChatPresented && !chat.selectedChatReturnPending;
}

DispatchContext::FoldersLock ShellCommandRouter::foldersLock() {
  FolderFlows& folders = *delegate_.owners().folders;
  FoldersLock lock;
  lock.onFolders = delegate_.shellScreen() == ShellScreen::folders;
  // Off the folders screen neither lock applies, and the owner is not asked. On it, a pane blocks
  // only if it is present and cannot leave. With files present that cannot leave and no folders
  // pane, filesCannotLeave is true and foldersCannotLeave is false, without foldersCanLeave being
  // called.
  if (!lock.onFolders) return lock;
  lock.filesCannotLeave = folders.filesPresent() && !folders.filesCanLeave();
  lock.foldersCannotLeave = folders.foldersPresent() && !folders.foldersCanLeave();
  return lock;
}

void ShellCommandRouter::filesDepartureBlocked() {
  delegate_.owners().folders->filesDepartureBlocked();
}

void ShellCommandRouter::foldersDepartureBlocked() {
  delegate_.owners().folders->foldersDepartureBlocked();
}

bool ShellCommandRouter::giveUpFolderChange() {
  return delegate_.owners().folders->abandonPendingFolderChange();
}

DispatchContext::RecipeEditorMode ShellCommandRouter::recipeEditorMode() {
  AppDelegate& d = delegate_;
  RecipeFlows& recipes = *d.owners().recipes;
  RecipeEditorMode mode;
  // The editor counts as active from the moment its opening begins, not just once it is open, so
  // commands arriving in between are judged the same way. Whether the recipes screen is showing is
  // reported separately, as either can hold without the other.
  mode.active =
      recipes.recipeEditorOpen() || recipes.recipeBusyOpening() || recipes.recipeEditorOpening();
  mode.onRecipes = d.shellScreen() == ShellScreen::recipes;
  return mode;
}

void ShellCommandRouter::leaveRecipesToList(std::string view) {
  // No follow-up is passed, unlike in OPEN_FOLDERS, which opens the folders once the recipes
  // screen has been left.
  delegate_.owners().recipes->leaveRecipesToList(std::move(view), nullptr);
}

void ShellCommandRouter::leaveRecipesToEntry() {
  delegate_.owners().recipes->leaveRecipesToEntry();
}

void ShellCommandRouter::openSettingsSection(std::string section) {
  delegate_.owners().settings->openSettingsSection(std::move(section));
}

bool ShellCommandRouter::recordingPanelBlocks() {
  // Open settings take precedence, so the panel does not block while they are showing. Otherwise a
  // panel blocks in any mode but recording details: no panel gives false, recording details gives
  // false, and the template list gives true.
  if (delegate_.owners().settings->settingsOpen()) return false;
  std::optional<AudioPanelView> panel = delegate_.owners().recording->panel();
  return panel && panel->mode != AudioPanelView::Mode::recordingDetails;
}

bool ShellCommandRouter::audioCloseNoticeApplies() {
  // Here the panel counts in every mode, recording details included, unlike in
  // recordingPanelBlocks. A capture that must be ended first is enough on its own, even with no
  // panel open.
  return delegate_.owners().recording->panel().has_value() || delegate_.audioCaptureRequiresEnd();
}

void ShellCommandRouter::showAudioCloseNotice() {
  delegate_.owners().notes->showAudioCloseNotice();
}

bool ShellCommandRouter::settingsOpen() {
  return delegate_.owners().settings->settingsOpen();
}

bool ShellCommandRouter::sessionUsable() {
  return delegate_.sessionUsable();
}

bool ShellCommandRouter::chatScopeIsMine() {
  return delegate_.owners().chat->chatState().chatScope == ChatState::Scope::mine;
}

bool ShellCommandRouter::deferFolderChatDeparture(const ShellCommand& command) {
  WeakPtr<AppDelegate> weak = delegate_.weakPtr();
  // The stored callback copies the command, because the reference may not outlive this dispatch,
  // and holds the delegate weakly in case it is gone when the departure completes. The command is
  // then sent through the delegate from the start with the popup flag off, so it is judged against
  // the state of that moment. The result tells the caller whether to stop now.
  return delegate_.owners().home->deferFolderChatDeparture(command, [weak, command] {
    if (AppDelegate* self = weak.get()) self->dispatchShell(command, false);
  });
}

void ShellCommandRouter::publish() {
  delegate_.publishShell(false);
}

}  // namespace norvale
