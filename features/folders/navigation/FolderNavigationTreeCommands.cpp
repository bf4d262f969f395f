// The navigation's commands, its popup and its open and back navigations.

#include <nlohmann/json.hpp>
#include <utility>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/folders/navigation/FolderNavigationTreeCoordinator.h"
#include "features/folders/rules/FolderOperationArbiter.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// The most ways back kept. runOpen drops the oldest when the list is full, so the 65th open in a
// row forgets where the first one started.
constexpr std::size_t kRouteHistoryLimit = 64;

// A token of the command against one kept: a kept token that is gone
// matches none.
bool namesKept(const std::string& token, const std::optional<std::string>& kept) {
  return kept && token == *kept;
}

// The commands the navigation's popup may post: it shows no tree of its
// own to page, toggle or go back in.
bool popupCommand(const FolderNavigationCommand& command) {
  return std::holds_alternative<FolderNavigationPopupClosePayload>(command) ||
         std::holds_alternative<FolderNavigationPopupPagePayload>(command) ||
         std::holds_alternative<FolderNavigationOpenPayload>(command) ||
         std::holds_alternative<FolderNavigationRetryPayload>(command);
}

}  // namespace

// True from the moment open or back sets the ticket until its run finishes or another ticket takes
// its place. Work done for a navigation asks this again after each wait.
bool FolderNavigationTreeCoordinator::ownsEntry(const std::string& ticket) const {
  return usable() && entry_ == ticket;
}

// An action or payload that cannot be read as a command is ignored without an answer.
void FolderNavigationTreeCoordinator::handle(std::string_view action, const json& payload,
                                             bool popupOnly) {
  if (const std::optional<FolderNavigationCommand> command =
          readFolderNavigationCommand(action, payload))
    handle(*command, popupOnly);
}

// Drops every command while an open or a way back is under way, that is while entry_ is set. A
// command that passes acts on at most one list, and one whose tokens match nothing changes no
// list.
void FolderNavigationTreeCoordinator::handle(const FolderNavigationCommand& command,
                                             bool popupOnly) {
  if (!usable() || !setup_.canInteract || !setup_.canInteract() || entry_) return;
  const auto [epoch, revision] =
      std::visit([](const auto& read) { return std::pair(read.epoch, read.revision); }, command);
  // The command was made against another state than the current one, so its tokens may stand for
  // something else by now.
  if (epoch != epoch_ || revision != revision_) return;
  std::vector<ConsumerPtr> candidates;
  // Keeps the two sources apart: a command from the popup can find rows and failed lists only in
  // the popup, and one from the page can never reach into the popup's list.
  if (popupOnly) {
    if (!popupCommand(command) || !popup_) return;
    candidates = {popup_};
  } else {
    candidates = consumers();
    std::erase(candidates, popup_);
  }
  // Reads queued while the user could not act may start now.
  arbiter_.wake();

  if (const auto* page = std::get_if<FolderNavigationRootsPagePayload>(&command)) {
    if (pageStep(roots_, page->scopeToken, page->pageToken)) publish();
  } else if (const auto* children = std::get_if<FolderNavigationChildrenPagePayload>(&command)) {
    for (const auto& [id, branch] : branches_) {
      // Root tokens pick out one branch, so the search ends at the first match even when that
      // branch cannot page.
      if (branch.rootToken != children->rootToken) continue;
      if (branch.expanded && contains(*branch.page) &&
          pageStep(branch.page, children->scopeToken, children->pageToken))
        publish();
      break;
    }
  } else if (const auto* toggle = std::get_if<FolderNavigationTogglePayload>(&command)) {
    if (roots_->phase != ListPhase::ready) return;
    const auto found =
        std::find_if(roots_->rows.begin(), roots_->rows.end(),
                     [&](const auto& entry) { return entry.first == toggle->rowToken; });
    if (found == roots_->rows.end()) return;
    // Copies, so token and node stay valid whatever expanding or publishing does to the rows.
    const auto [token, node] = *found;
    if (toggle->expanded) {
      expand(token, node);
    } else if (const auto branch = branches_.find(node.id); branch != branches_.end()) {
      // The branch owns the list that these two calls work on, so it is erased after them. The row
      // keeps the focus on its disclosure.
      retireConsumer(*branch->second.page);
      unsubscribe(*branch->second.page);
      branches_.erase(branch);
      expanded_.erase(node.id);
      requestFocus(FolderNavigationFocus::disclosure, token);
    }
    publish();
  } else if (const auto* opening = std::get_if<FolderNavigationPopupOpenPayload>(&command)) {
    openPopup(opening->openToken);
  } else if (const auto* close = std::get_if<FolderNavigationPopupClosePayload>(&command)) {
    // Token and revision must both match, so a late close meant for an earlier popup cannot shut
    // the one that followed it.
    if (namesKept(close->openToken, popupToken_) && close->popupRevision == popupRevision_)
      closePopup(true, true);
  } else if (const auto* popupPage = std::get_if<FolderNavigationPopupPagePayload>(&command)) {
    if (namesKept(popupPage->openToken, popupToken_) &&
        popupPage->popupRevision == popupRevision_ && popup_ &&
        pageStep(popup_, popupPage->scopeToken, popupPage->pageToken))
      publish();
  } else if (const auto* retry = std::get_if<FolderNavigationRetryPayload>(&command)) {
    // Only a failed list is read again, with the request that failed, or from the first page when
    // its cursor no longer fits. The request is copied before start gets the list that holds it.
    for (const ConsumerPtr& list : candidates) {
      if (!namesKept(retry->scopeToken, list->scopeToken)) continue;
      if (list->phase == ListPhase::failed && list->request) {
        Request request = list->resetFirst ? list->request->first() : *list->request;
        start(list, std::move(request));
        publish();
      }
      break;
    }
  } else if (const auto* row = std::get_if<FolderNavigationOpenPayload>(&command)) {
    open(candidates, row->rowToken);
  } else if (const auto* back = std::get_if<FolderNavigationBackPayload>(&command)) {
    // The local variable `back` hides the method of that name, hence `this->`.
    this->back(back->backToken);
  }
}

// Starts the read of a neighbouring page and tells whether it did; the caller publishes. `page` is
// a token that stands for a cursor, so the page never handles the cursor itself, and a token that
// names neither neighbour starts nothing.
bool FolderNavigationTreeCoordinator::pageStep(const ConsumerPtr& list,
                                               const std::string& scopeToken,
                                               const std::string& page) {
  if (list->phase != ListPhase::ready || !namesKept(scopeToken, list->scopeToken) || !list->request)
    return false;
  std::optional<std::string> cursor;
  if (list->previous && list->previous->first == page) {
    cursor = list->previous->second;
  } else if (list->next && list->next->first == page) {
    cursor = list->next->second;
  }
  if (!cursor) return false;
  start(list, list->request->page(*cursor));
  return true;
}

// The token decides what the popup lists: the roots, or the children of the shown folder, provided
// that folder is itself top-level. An unknown token returns before closePopup, so a popup already
// open stays.
void FolderNavigationTreeCoordinator::openPopup(const std::string& openToken) {
  ConsumerPtr source;
  Scope scope = Scope::roots;
  std::optional<std::string> parent;
  if (rootsOpen_ && openToken == *rootsOpen_) {
    source = roots_;
  } else if (childrenOpen_ && openToken == *childrenOpen_ && detail_ && !detail_->parent) {
    scope = Scope::children;
    parent = detail_->id;
    source = header_;
  } else {
    return;
  }
  // Closes without publishing, as the single publish at the end covers both steps. It must run
  // before the new token is set, because it clears popupToken_. It also raises the revision, so
  // replacing a popup takes it from 4 to 6, while opening the first takes it from 4 to 5.
  closePopup(false, false);
  popup_ = makeConsumer(scope, parent);
  popupToken_ = openToken;
  ++popupRevision_;
  if (source && source->phase == ListPhase::ready && source->request) {
    // A roots popup over a loaded root list shows the same page at once.
    popup_->request = source->request;
    popup_->scopeToken = token();
    // Carries over only nodes, count and cursors. The tokens of the source's rows and pages stay
    // with the source.
    Page page;
    page.scope = scope;
    for (const auto& [token, node] : source->rows) page.items.push_back(node);
    page.count = source->count.value_or(0);
    if (source->previous) page.previous = source->previous->second;
    if (source->next) page.next = source->next->second;
    install(page, *popup_);
    // The page built here has no container to take a label from, so the source's label is copied.
    popup_->label = source->label;
  } else {
    start(popup_, firstRequest(scope, parent));
  }
  publish();
}

// Finds the folder behind a row token, in ready lists only, and starts the navigation to it. The
// lists shown to the page hold tokens, so this lookup is what gives the folder id.
void FolderNavigationTreeCoordinator::open(const std::vector<ConsumerPtr>& candidates,
                                           const std::string& row) {
  std::optional<std::string> folder;
  for (const ConsumerPtr& list : candidates) {
    if (list->phase != ListPhase::ready) continue;
    for (const auto& [token, node] : list->rows) {
      if (token == row) {
        folder = node.id;
        break;
      }
    }
    if (folder) break;
  }
  if (!folder || host_ == nullptr) return;
  // Taken before anything changes, so that it names the place the user is leaving.
  Route origin = host_->origin();
  std::string ticket = token();
  // Set before the publish and the spawn: from here on handle drops further commands, until
  // runOpen clears the entry.
  entry_ = ticket;
  closePopup(false, false);
  publish();
  scope_.spawn(runOpen(std::move(*folder), std::move(ticket), std::move(origin)));
}

// Takes its arguments by value, since the coroutine goes on after open has returned and its locals
// are gone.
Task<void> FolderNavigationTreeCoordinator::runOpen(std::string folderID, std::string ticket,
                                                    Route origin) {
  // None once retired: the open then did not happen.
  FolderNavigationTreeHost* host = host_;
  bool opened = false;
  try {
    if (host != nullptr) opened = co_await host->open(folderID, ticket);
  } catch (const std::exception&) {
    // An open that failed is an open that did not happen.
    opened = false;
  }
  // The wait may have outlasted this navigation. If the tree is retired or another ticket is
  // current, the state belongs to someone else and is left alone.
  if (!usable() || entry_ != ticket) co_return;
  entry_.reset();
  // Only an open that happened adds a way back. After a failure the history stays as it was, and
  // the publish below still shows that the navigation is over.
  if (opened) {
    if (history_.size() >= kRouteHistoryLimit) history_.erase(history_.begin());
    history_.push_back(std::move(origin));
    // A new token each time, so a back command that names an earlier one matches nothing.
    backToken_ = scopedDetail_ ? std::optional(token()) : std::nullopt;
  }
  publish();
}

// Goes to the newest stored place, else to the parent of the shown folder, else to the roots. The
// route is copied and stays in the history until runBack knows the outcome.
void FolderNavigationTreeCoordinator::back(const std::string& backToken) {
  if (!namesKept(backToken, backToken_) || host_ == nullptr) return;
  Route route;
  if (!history_.empty()) {
    route = history_.back();
  } else if (detail_ && detail_->parent) {
    route = Route::folder(*detail_->parent);
  } else {
    route = Route::roots();
  }
  std::string ticket = token();
  entry_ = ticket;
  closePopup(false, false);
  publish();
  scope_.spawn(runBack(std::move(route), std::move(ticket)));
}

// Stores the route first so that runBack has an entry to remove, and skips the back token, the
// popup and the publish of the ordinary way back.
void FolderNavigationTreeCoordinator::backForTesting(Route route) {
  history_.push_back(route);
  std::string ticket = token();
  entry_ = ticket;
  scope_.spawn(runBack(std::move(route), std::move(ticket)));
}

// Mirrors runOpen: wait for the host, make sure the ticket is still current, then settle history
// and token. The history may be empty here, when back chose the parent or the roots, and then
// there is nothing to remove.
Task<void> FolderNavigationTreeCoordinator::runBack(Route route, std::string ticket) {
  // None once retired: the way back then failed.
  FolderNavigationTreeHost* host = host_;
  ReturnOutcome outcome = ReturnOutcome::failed;
  try {
    if (host != nullptr) outcome = co_await host->back(std::move(route), ticket);
  } catch (const std::exception&) {
    outcome = ReturnOutcome::failed;
  }
  if (!usable() || entry_ != ticket) co_return;
  entry_.reset();
  // A failed way back stays for another try.
  if (outcome != ReturnOutcome::failed && !history_.empty()) history_.pop_back();
  // Replaced after a failure too, so another try needs the token from the state published next.
  backToken_ = detail_ && scopedDetail_ ? std::optional(token()) : std::nullopt;
  publish();
}

// With no popup open this does nothing at all: no new revision, no focus request, no publish.
void FolderNavigationTreeCoordinator::closePopup(bool restoreFocus, bool publishChange) {
  if (!popup_) return;
  // Copied before the reset below, because the token also names the control that gets the focus
  // back.
  const std::optional<std::string> old = popupToken_;
  // Both calls need the list, so they come before popup_ lets go of it.
  unsubscribe(*popup_);
  retireConsumer(*popup_);
  popup_.reset();
  popupToken_.reset();
  // Commands that still name the closed popup's revision no longer match.
  ++popupRevision_;
  if (restoreFocus && old) {
    requestFocus(FolderNavigationFocus::popupOpener, old);
  } else {
    // Replaces an earlier request, so that its target is not asked for again.
    requestFocus(FolderNavigationFocus::none, std::nullopt);
  }
  if (publishChange) publish();
}

// The revision rises with each request, which tells a second request for the same target from the
// first.
void FolderNavigationTreeCoordinator::requestFocus(FolderNavigationFocus kind,
                                                   std::optional<std::string> target) {
  ++focusRevision_;
  focusKind_ = kind;
  focusTarget_ = std::move(target);
}

// Ignores word of a popup that has been closed or replaced since. The focus is not sent back to
// the opener in this case.
void FolderNavigationTreeCoordinator::popupClosedByHost(const std::string& openToken,
                                                        std::int64_t revision) {
  if (popupToken_ && *popupToken_ == openToken && revision == popupRevision_)
    closePopup(false, true);
}

void FolderNavigationTreeCoordinator::presentationDeparted() {
  closePopup(false, true);
}

void FolderNavigationTreeCoordinator::enterGlobalCatalog() {
  // The three go together: without a scoped detail runOpen and runBack issue no back token, and
  // the stored routes must not come back into use later.
  scopedDetail_ = false;
  history_.clear();
  backToken_.reset();
  publish();
}

// Loads the first roots page on behalf of the navigation that holds `ticket`. It returns only once
// the page is in place; otherwise it throws, so the caller can tell that the roots are not ready.
Task<void> FolderNavigationTreeCoordinator::prepareRootsReturn(std::string ticket) {
  if (!ownsEntry(ticket))
    throw FolderNavigationHTTP::Failure(FolderNavigationHTTP::Failure::Kind::retired);
  const std::int64_t owner = epoch_;
  const Request request = firstRequest(Scope::roots, std::nullopt);
  // Epoch and list ticket are noted before the wait to recognize a change afterwards. Raising the
  // ticket also makes an earlier read of this list stale: if it held 7, the list now has 8.
  const std::int64_t rootsTicket = ++roots_->ticket;
  // The old rows and page tokens go at once, and with the phase at loading pageStep and open
  // refuse this list until the read ends.
  roots_->scopeToken = token();
  roots_->phase = ListPhase::loading;
  roots_->rows.clear();
  roots_->previous.reset();
  roots_->next.reset();
  roots_->request = request;
  publish();
  // The check passed to read may run after this object is gone; the weak pointer then makes it
  // answer false.
  WeakPtr<FolderNavigationTreeCoordinator> self = weakFactory_.weakPtr();
  std::optional<Page> page;
  std::exception_ptr failure;
  try {
    page = co_await read(request, roots_, rootsTicket, owner,
                         [self, ticket] { return self && self->ownsEntry(ticket); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The list shows the failure only while this navigation is current, but the caller gets the
    // exception either way.
    if (ownsEntry(ticket)) adoptReadFailure(failure, roots_, rootsTicket, owner);
    std::rethrow_exception(failure);
  }
  // A page that arrived is installed only if ticket, epoch and list ticket are all unchanged.
  // Otherwise it is dropped and the read ends as retired below, so that rows from an outdated read
  // never replace newer ones.
  if (ownsEntry(ticket) && epoch_ == owner && roots_->ticket == rootsTicket) {
    complete(*page, roots_);
    co_return;
  }
  const std::exception_ptr stale = std::make_exception_ptr(
      FolderNavigationHTTP::Failure(FolderNavigationHTTP::Failure::Kind::retired));
  if (ownsEntry(ticket)) adoptReadFailure(stale, roots_, rootsTicket, owner);
  std::rethrow_exception(stale);
}

}  // namespace norvale
