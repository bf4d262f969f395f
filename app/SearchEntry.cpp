/*
 * Ties a search session to the state it was made under and moves the application to the results
 * screen. `prepare` builds a key from that state, keeps the bound coordinator while the key still
 * matches, and otherwise closes it and makes a new one whose `canAct` compares the same values
 * again. `showResults` settles anything that may hold the navigation back, checks that nothing
 * moved meanwhile, clears the old screen and then has a coordinator prepared to run the query. The
 * inputs and the coordinator live in the home state and are changed through the home flows.
 */
#include "app/SearchEntry.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/SearchEntryEnvironment.h"
#include "app/lifecycle/SearchEntryRules.h"
#include "features/account/flows/AccountFlows.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/folders/flows/FolderFlows.h"
#include "features/home/flows/HomeFlows.h"
#include "features/home/flows/HomeState.h"
#include "features/home/rules/CurrentTimeZone.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/session/client/APIClient.h"

namespace norvale {

namespace {

// The parameters are taken by value because they must live in the coroutine's frame across the
// suspension; references could dangle once the caller has returned. The shared client likewise
// stays alive until the call ends.
Task<nlohmann::json> searchCall(std::shared_ptr<APIClient> client, std::string path,
                                std::string method, std::optional<nlohmann::json> body,
                                std::optional<std::string> key, NativeSessionClient::Query query) {
  // The client reports a transport failure to its connection handler and
  // rethrows every error unchanged.
  co_return co_await client->call(std::move(path), std::move(method), std::move(body),
                                  std::move(key), std::move(query));
}

}  // namespace

SearchEntry::SearchEntry(std::unique_ptr<SearchEntryEnvironment> environment)
    : environment_(std::move(environment)) {}

SearchEntry::~SearchEntry() = default;

void SearchEntry::closeCoordinator() {
  std::unique_ptr<SearchSession> coordinator = environment_->homeFlows().releaseSearch();
  if (coordinator) coordinator->close();
}

// Touches the inputs only; a bound coordinator stays as it is until `closeCoordinator` runs.
void SearchEntry::reset() {
  HomeFlows& home = environment_->homeFlows();
  SearchInputsReset values = searchResetValues(currentTimeZoneID());
  home.commitSearchQuery(std::move(values.committedQuery));
  home.setSearchFilter(values.filter);
  home.setSearchDateFilter(std::move(values.dateFilter));
  home.setSearchScope(std::move(values.scope));
  home.setSearchSourceKind(values.sourceKind);
  home.setSearchCanReturn(values.canReturn);
}

void SearchEntry::prepare() {
  SearchEntryEnvironment& d = *environment_;
  const HomeState& home = d.home();
  const bool usable = d.sessionUsable();
  // Done before the eligibility test, so inputs entered under a session that is no longer usable
  // are cleared even when no search can be prepared.
  if (!usable) reset();
  const std::string& workspace = d.account().workspace();
  if (!searchEligible(d.shellOperational(), d.shellScreen(), home.pages.view, usable, workspace)) {
    closeCoordinator();
    return;
  }
  std::shared_ptr<APIClient> client = d.account().client();
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const std::int64_t routeEpoch = d.searchRouteEpoch();
  std::string key =
      searchBindingKey(client->serial(), workspace, home.pages.view, generation, routeEpoch);
  // Both conditions matter: a matching key without a coordinator still builds one, while a match
  // with one leaves the running search undisturbed.
  if (home.searchCoordinator && key == home.searchBinding) return;
  // The old session goes before the new one is made, so if `makeSearch` gives none, no outdated
  // coordinator stays bound.
  closeCoordinator();

  WeakPtr<SearchEntryEnvironment> weak = d.weakPtr();
  SearchSessionParameters parameters;
  parameters.workspace = workspace;
  // A search belongs to the workspace, not the user: the same client and
  // workspace keep it.
  parameters.canAct = [weak, scope = signedInScope(d.account()), key, screen = d.shellScreen(),
                       view = home.pages.view, generation, routeEpoch] {
    // The captured values are those at the time of binding and are compared with the live ones on
    // each call. With a captured generation of 7, the answer turns false as soon as the note flows
    // report 8.
    SearchEntryEnvironment* self = weak.get();
    if (self == nullptr || !stillInWorkspace(self->account(), scope)) return false;
    return self->home().searchBinding == key && self->shellOperational() &&
           self->shellScreen() == screen && self->home().pages.view == view &&
           self->noteDocuments()->noteRequestGeneration() == generation &&
           self->searchRouteEpoch() == routeEpoch && self->sessionUsable();
  };
  parameters.call = [client](std::string path, std::string method,
                             std::optional<nlohmann::json> body, std::optional<std::string> key,
                             NativeSessionClient::Query query) {
    // Requests keep going to the client the binding key was made from, even if the account changes
    // clients later. `key` here is the request's own argument, not the binding key of the
    // enclosing method.
    return searchCall(client, std::move(path), std::move(method), std::move(body), std::move(key),
                      std::move(query));
  };
  // A hit's date is shown in its meeting's own zone, which the reply does
  // not carry: the home list's record of the meeting has it, in the view
  // shown or the kept copy of the whole list.
  parameters.meetingTimeZone = [weak](std::string_view meetingID) -> std::optional<std::string> {
    SearchEntryEnvironment* self = weak.get();
    if (self == nullptr) return std::nullopt;
    const HomeState& home = self->home();
    // The shown pages are searched first, then the retained ones. The `break` below leaves only
    // the inner loop, so a meeting listed without a string time zone in the shown view can still
    // get it from the kept copy: no zone in the first and "Asia/Tokyo" in the second gives
    // "Asia/Tokyo".
    for (const MeetingPages* pages :
         {&home.pages, home.retainedHomePages ? &*home.retainedHomePages : nullptr}) {
      if (pages == nullptr) continue;
      for (const nlohmann::json& item : pages->items) {
        const auto id = item.find("id");
        if (id == item.end() || !id->is_string() || *id != meetingID) continue;
        const auto zone = item.find("timezone");
        if (zone != item.end() && zone->is_string()) return zone->get<std::string>();
        break;
      }
    }
    return std::nullopt;
  };
  std::unique_ptr<SearchSession> coordinator = d.homeFlows().makeSearch(std::move(parameters));
  if (!coordinator) return;
  // Taken before ownership moves to the home flows and used only for comparison, so a change
  // reported by a coordinator that is no longer the bound one publishes nothing.
  SearchSession* made = coordinator.get();
  coordinator->onChange = [weak, made] {
    SearchEntryEnvironment* self = weak.get();
    if (self != nullptr && self->home().searchCoordinator.get() == made) self->publishShell(false);
  };
  d.homeFlows().bindSearch(std::move(coordinator), std::move(key));
}

void SearchEntry::showResults(const std::string& query) {
  SearchEntryEnvironment& d = *environment_;
  WeakPtr<SearchEntryEnvironment> weak = d.weakPtr();
  // When the recipe flows defer the navigation, this call ends here and the callback later starts
  // the whole entry again with its own copy of the query.
  if (d.recipeFlows().deferTemplateNavigation([weak, query] {
        if (SearchEntryEnvironment* self = weak.get()) self->showSearchResults(query);
      }))
    return;
  if (!d.sessionUsable() || !acceptableSearchQuery(query)) return;

  const HomeState& home = d.home();
  // These are copies because `home` refers to live state: the comparison after `confirmDiscard`
  // and `refreshShellContext` needs the values from before them.
  const SignedInScope signedIn = signedInScope(d.account());
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const ShellScreen screen = d.shellScreen();
  const std::string committed = home.searchCommittedQuery;
  const SearchDateFilter dateFilter = home.searchDateFilter;
  const SearchFolderScope scope = home.searchScope;
  const SearchSourceKind sourceKind = home.searchSourceKind;

  if (!d.noteDocuments()->confirmDiscard(false)) return;
  d.refreshShellContext();
  // Stops before anything has been closed. If confirming the discard led to another screen or a
  // new note request, for instance, the user's newer move stands and this entry is dropped.
  if (!stillInWorkspace(d.account(), signedIn) ||
      d.noteDocuments()->noteRequestGeneration() != generation || d.shellScreen() != screen ||
      home.searchCommittedQuery != committed || !(home.searchDateFilter == dateFilter) ||
      home.searchScope.folderID() != scope.folderID() ||
      home.searchScope.label() != scope.label() || home.searchSourceKind != sourceKind ||
      !d.shellOperational() || !d.sessionUsable())
    return;

  d.folderFlows().closeFolderNavigationPopup();
  d.homeFlows().closeChat(false);
  d.closeAuxiliaryPresentationOnly();
  d.advanceRequestGeneration();
  if (NoteEditorHost* editor = d.editor()) editor->revoke(EditorRevokeReason::navigated);
  d.forgetOpenNote();
  d.accountFlows().setSharingEnabled(false);
  // With the old coordinator gone, `prepare` can't take its early return, so the query runs on a
  // newly bound session.
  closeCoordinator();

  d.homeFlows().commitSearchQuery(query);
  d.noteDocuments()->setNoteMeetingInput("");
  // The screen has to be set before `prepareSearch`, because `prepare` tests it for eligibility
  // and captures it for `canAct`.
  d.setShellScreen(ShellScreen::search);
  d.refreshShellContext();
  d.prepareSearch();
  // May still be null, when the search isn't eligible or no session could be made; the results
  // screen is then published without a search having started.
  if (home.searchCoordinator)
    home.searchCoordinator->search(query, home.searchFilter, home.searchDateFilter,
                                   home.searchScope, home.searchSourceKind);
  d.publishShell(false);
}

}  // namespace norvale
