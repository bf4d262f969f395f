/*
 * Keeps the home meeting list in step with the service by running one read task at a time and
 * writing its result into the shared HomeState. A refresh collects its pages in a staging copy and
 * commits them together, while a further page goes straight into the shown pages. Each read
 * carries the owner, generation and token it began with, and current() compares these before a
 * reply, success or failure is applied. A newer read or a clear replaces the token, so the older
 * read then ends without effect. Outcomes pass through succeeded(), readUnchanged() or failed(),
 * which settle the flags, the status line and the copy retained for the "all" view.
 */
#include "features/home/glue/MeetingListFlow.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "base/async/Cancellation.h"
#include "base/async/CancellationError.h"
#include "base/async/Clock.h"
#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/home/flows/HomeState.h"
#include "features/home/glue/MeetingListEnvironment.h"
#include "features/home/rules/HomeListItem.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/session/client/APIClient.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr log::Domain kHomeLogDomain = log::Domain::home;
// Status texts, shown as they stand except kCapped, which renderList() adds after the row count.
constexpr char kLoading[] = "読み込み中…";
constexpr char kStale[] =
    "接続を確認できないため、前回の一覧を表示しています。更新して現在の状態を確認してください。";
constexpr char kFailed[] = "一覧を取得できませんでした。接続を確認して更新してください。";
constexpr char kExpired[] = "一覧の期限切れです。更新してください。";
constexpr char kEmpty[] = "表示できるノートはありません";
constexpr char kCapped[] = "これ以上は一覧に表示できません。検索で絞り込んでください。";
// Must equal the "limit" that fixedQuery() sends, because read() divides by it to turn a depth in
// rows into a number of pages.
constexpr std::size_t kPageSize = 50;

// Every page is asked for with these same four parameters; a further page adds only its cursor.
// The literal "50" has to change together with kPageSize.
NativeSessionClient::Query fixedQuery(const std::string& workspace, HomeListView view) {
  return {{"workspace_id", workspace},
          {"view", std::string(wireName(view))},
          {"scope_kind", "WORKSPACE"},
          {"limit", "50"}};
}

// The bytes the list takes in the shell state.
std::size_t projectedBytes(const std::vector<json>& items, const std::string& userID) {
  return homeListItems(items, userID).dump().size();
}

}  // namespace

// scope_ takes its executor from environment_, so environment_ has to stay declared before scope_
// in the class.
MeetingListFlow::MeetingListFlow(HomeState& home,
                                 std::unique_ptr<MeetingListEnvironment> environment)
    : home_(home), environment_(std::move(environment)), scope_(environment_->executor()) {}

// Defined here because the header only forward-declares MeetingListEnvironment, and the unique_ptr
// needs the complete type to delete it.
MeetingListFlow::~MeetingListFlow() = default;

// Only records the choice. The list shown keeps its own view in home.pages.view until
// refreshList() or recheckList() acts on the difference.
void MeetingListFlow::selectView(HomeListView view) {
  selectedView_ = view;
}

// Also true during a quiet recheck, which listBusy() does not show.
bool MeetingListFlow::reading() const {
  return !readTask_.isFinished();
}

// Empty unless the application and session are usable and both ids parse as UUIDs. The client's
// serial is part of the owner, so the same user and workspace under another client count as a
// different owner.
std::optional<HomeCacheOwner> MeetingListFlow::currentHomeOwner() const {
  const MeetingListEnvironment& d = *environment_;
  const AccountSession account = d.account();
  if (d.terminating() || !d.shellOperational() || !d.sessionUsable() ||
      !crypto::UUID::parse(account.userID()) || !crypto::UUID::parse(account.workspace()))
    return std::nullopt;
  return HomeCacheOwner{account.client()->serial(), account.userID(), account.workspace()};
}

// Joins everything that decides whose rows these are, as in "7|key|user|workspace|WORKSPACE". The
// view is left out, so callers compare it separately.
std::string MeetingListFlow::scopeKey(const APIClient& client) const {
  const AccountSession account = environment_->account();
  return std::to_string(client.serial()) + "|" + client.native().lifetimeIdentity().key() + "|" +
         account.userID() + "|" + account.workspace() + "|WORKSPACE";
}

// Drops the retained "all" pages together with the flag saying they had loaded; the two are
// restored as a pair in refreshList(). The pages currently shown are not touched here.
void MeetingListFlow::forgetRetainedHome() {
  MeetingListEnvironment& d = *environment_;
  if (onHomeOwnerChanged) onHomeOwnerChanged();
  home_.retainedHomePages.reset();
  homeListHasLoaded_ = false;
  d.forgetHomeChatLayout();
}

// Has to run before retainedHomePages is used, so that rows kept for an earlier owner are gone
// before refreshList() could restore them.
void MeetingListFlow::synchronizeHomeOwner() {
  if (home_.homeLifetime.bind(currentHomeOwner())) forgetRetainedHome();
}

void MeetingListFlow::refreshList() {
  MeetingListEnvironment& d = *environment_;
  HomeState& home = home_;
  const HomeListView view = selectedView_;
  const std::shared_ptr<APIClient>& api = d.account().client();
  // Without a usable client and a valid workspace there is nothing to read under, so the list is
  // emptied rather than left showing rows of a session that ended. This is not a refusal, hence
  // homeDenied is false.
  if (!api || !isUsable(api->state()) || !crypto::UUID::parse(d.account().workspace())) {
    clearMeetingList(view, false);
    return;
  }
  synchronizeHomeOwner();
  const Owner owner{api->serial(), d.account().userID(), d.account().workspace(), view};
  // The same list is already being loaded, so asking again only publishes and does not restart the
  // read.
  if (home.listBusy() && listOwner_ == owner && home.pages.view == view) {
    d.publishShell();
    return;
  }
  // Coming back to the "all" view shows the retained rows at once instead of an empty list.
  // Setting listOwner_ here also makes sameOwner true below, so the refresh reads as deep as the
  // restored rows: 120 rows give a depth of 120, not 1.
  if (view == HomeListView::all && listOwner_ != owner && !home.homeLifetime.denied &&
      home.retainedHomePages) {
    home.pages.restoreCommitted(*home.retainedHomePages);
    home.setListHasLoaded(homeListHasLoaded_);
    listOwner_ = owner;
  }
  const bool sameOwner = listOwner_ == owner;
  if (!sameOwner) home.setListHasLoaded(false);
  const std::size_t depth = refreshDepth(view, sameOwner);
  // The generation begun here is handed to fetchMeetings(), which declines one that is no longer
  // the list's. listOwner_ must be set before that call for the same reason.
  const std::int64_t generation = home.pages.beginRefresh(scopeKey(*api), view, sameOwner);
  listOwner_ = owner;
  capped_ = false;
  fetchMeetings(generation, std::nullopt, depth);
}

// Counts rows, not pages. The "all" view with 120 loaded rows answers 120, so a refresh does not
// shorten what the person has paged through; other views, new owners and lists not yet loaded
// answer 1, which is one page.
std::size_t MeetingListFlow::refreshDepth(HomeListView view, bool sameOwner) const {
  const HomeState& home = home_;
  if (sameOwner && view == HomeListView::all && home.listHasLoaded())
    return std::max<std::size_t>(home.pages.items.size(), 1);
  return 1;
}

// Starts no new generation and leaves the busy flag alone, so the list stays as it is while the
// read runs. Anything that cannot be compared with the shown rows is passed to refreshList().
void MeetingListFlow::recheckList() {
  MeetingListEnvironment& d = *environment_;
  HomeState& home = home_;
  if (home.listBusy() || reading()) return;
  const HomeListView view = selectedView_;
  const std::shared_ptr<APIClient>& api = d.account().client();
  if (!api || !isUsable(api->state()) || !crypto::UUID::parse(d.account().workspace())) {
    refreshList();
    return;
  }
  synchronizeHomeOwner();
  const Owner owner{api->serial(), d.account().userID(), d.account().workspace(), view};
  // A list that is not the one shown in full goes through a refresh, which
  // shows what it replaces.
  if (listOwner_ != owner || !home.listHasLoaded() || home.listLoadFailed() || home.pages.stale ||
      home.pages.view != view || home.pages.scope != scopeKey(*api)) {
    refreshList();
    return;
  }
  Read read;
  read.owner = owner;
  read.client = api;
  read.scope = signedInScope(d.account());
  read.token = crypto::UUID::random().lowercaseString();
  // Reuses the list's generation instead of beginning one, so the shown pages remain valid for
  // moreMeetings() during the recheck.
  read.generation = home.pages.generation;
  read.depth = refreshDepth(view, true);
  read.quiet = true;
  // A refresh, a page more or a reset the person asks for meanwhile takes
  // the token (or the generation) and this read ends without effect.
  home.listReadToken = read.token;
  home.lastListRefresh = d.executor().clock().now(ClockKind::uptime);
  readTask_ = scope_.spawn(this->read(std::move(read)), [](std::exception_ptr error) {
    log::caught(kHomeLogDomain, "re-reading the meeting list", error);
  });
}

// Ends a recheck that found the same rows and cursor. The busy flag was never set and nothing is
// published; dropping the token makes the finished read no longer current.
void MeetingListFlow::readUnchanged() {
  MeetingListEnvironment& d = *environment_;
  HomeState& home = home_;
  d.connectionObservedSuccess();
  home.lastListRefresh = d.executor().clock().now(ClockKind::uptime);
  home.listReadToken.reset();
}

// A quiet recheck does not block this, as it leaves listBusy() false; the new page takes the token
// and the recheck is cancelled. A capped list has lost its cursor and so stops here. The depth of
// 1 has no effect on a read with a cursor.
void MeetingListFlow::moreMeetings() {
  HomeState& home = home_;
  if (home.listBusy() || home.pages.stale || !home.pages.cursor) return;
  fetchMeetings(home.pages.generation, home.pages.cursor, 1);
}

// Starts the read for both a refresh (no cursor) and a further page (cursor set). It does nothing
// unless listOwner_ still matches the session, the view and the generation.
void MeetingListFlow::fetchMeetings(std::int64_t generation, std::optional<std::string> cursor,
                                    std::size_t depth) {
  MeetingListEnvironment& d = *environment_;
  HomeState& home = home_;
  const std::shared_ptr<APIClient>& api = d.account().client();
  if (!api || !isUsable(api->state()) || !crypto::UUID::parse(d.account().workspace()) ||
      !listOwner_ || listOwner_->client != api->serial() ||
      listOwner_->actor != d.account().userID() ||
      listOwner_->workspace != d.account().workspace() || listOwner_->view != home.pages.view ||
      generation != home.pages.generation)
    return;
  Read read;
  read.owner = *listOwner_;
  read.client = api;
  read.scope = signedInScope(d.account());
  read.token = crypto::UUID::random().lowercaseString();
  read.generation = generation;
  read.cursor = std::move(cursor);
  read.depth = depth;
  // The token changes before the old task is cancelled, so even if that task resumes once more,
  // current() fails for it and it changes nothing.
  home.listReadToken = read.token;
  readTask_.cancel();
  home.setListCanRetryLoad(false);
  home.setListLoadFailed(false);
  home.setListBusy(true);
  home.lastListRefresh = d.executor().clock().now(ClockKind::uptime);
  // Rows already loaded stay described by their count while the read runs; the loading text is
  // only for a list with nothing loaded yet.
  if (home.listHasLoaded())
    renderList();
  else
    home.setListStatus(kLoading);
  readTask_ = scope_.spawn(this->read(std::move(read)), [](std::exception_ptr error) {
    log::caught(kHomeLogDomain, "reading the meeting list", error);
  });
  d.publishShell();
}

// The token is what separates two reads of the same owner and generation, such as a recheck and
// the next page started during it. The client is held weakly, so a read does not keep it alive and
// ends once it is gone.
bool MeetingListFlow::current(const Read& read) const {
  MeetingListEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = read.client.lock();
  const HomeState& home = home_;
  return client && !d.terminating() && d.shellOperational() &&
         stillSignedInAs(d.account(), read.scope) && listOwner_ == read.owner &&
         home.pages.view == read.owner.view && home.pages.generation == read.generation &&
         home.listReadToken == read.token && isUsable(client->state());
}

// Not a coroutine itself: the first check throws at the call, inside the try block of read(). The
// failure raised for an outdated read is then dropped there, because current() is false for it.
// The closure holds its own copy of the read and a weak pointer to this flow.
Task<json> MeetingListFlow::request(const Read& read, NativeSessionClient::Query query) {
  std::shared_ptr<APIClient> client = read.client.lock();
  if (!client || !current(read)) throw SessionFailure(SessionFailure::Kind::ended);
  // Checked again right before the request leaves, which may be later.
  return client->call("/v1/meetings", "GET", std::nullopt, std::nullopt, std::move(query),
                      [weak = weak_.weakPtr(), read] {
                        if (!weak || !weak->current(read))
                          throw SessionFailure(SessionFailure::Kind::ended);
                      });
}

// Runs one read to its end. The failure is carried out of the catch block because a handler may
// not contain co_await.
Task<void> MeetingListFlow::read(Read read) {
  if (!current(read)) co_return;
  HomeState& home = home_;
  std::exception_ptr failure;
  try {
    if (read.cursor) {
      NativeSessionClient::Query query = fixedQuery(read.owner.workspace, read.owner.view);
      query.push_back({"cursor", *read.cursor});
      json reply = co_await request(read, std::move(query));
      co_await checkCancellation();
      if (!current(read)) co_return;
      if (!home.pages.accept(reply, read.generation, false)) co_return;
    } else {
      const std::shared_ptr<APIClient> client = read.client.lock();
      if (!client) co_return;
      // Pages gather here and this read changes home.pages only at commitRefresh(), so a failure
      // on the third page does not leave a half-replaced list. The staging copy has its own
      // generation, separate from read.generation.
      MeetingPages staging;
      const std::int64_t stagingGeneration =
          staging.beginRefresh(scopeKey(*client), read.owner.view, true);
      // Rounds up to whole pages: depth 1 gives 1, depth 120 gives (120 + 49) / 50 = 3.
      const std::size_t limit = (read.depth + kPageSize - 1) / kPageSize;
      std::set<std::string> seenCursors;
      std::size_t page = 0;
      NativeSessionClient::Query query = fixedQuery(read.owner.workspace, read.owner.view);
      for (;;) {
        json reply = co_await request(read, query);
        co_await checkCancellation();
        if (!current(read)) co_return;
        const std::size_t before = staging.items.size();
        if (!staging.accept(reply, stagingGeneration, false)) co_return;
        if (!staging.cursor) break;
        // A cursor seen before would make the loop go round in circles, so it counts as a failed
        // read. Status 0 lets failed() offer a retry.
        if (!seenCursors.insert(*staging.cursor).second) throw HTTPFailure(0);
        if (staging.items.size() >= read.depth) break;
        // A page that adds no rows yet names another cursor makes no progress and fails too.
        if (staging.items.size() == before) throw HTTPFailure(0);
        // page counts the pages before this one, so one reply beyond the limit is allowed for
        // short pages. With a depth of 120 the fourth reply may still complete the list; if it
        // leaves fewer than 120 rows and a cursor, the read fails.
        if (page == limit) throw HTTPFailure(0);
        // Built anew for each page, since adding to the last query would leave the previous cursor
        // in it.
        query = {{"cursor", *staging.cursor}};
        for (NativeSessionClient::QueryItem& item :
             fixedQuery(read.owner.workspace, read.owner.view))
          query.push_back(std::move(item));
        if (!current(read)) co_return;
        ++page;
        co_await checkCancellation();
      }
      if (!current(read)) co_return;
      // Rows read as they are shown leave the list, its stamp and so
      // everything derived from it alone: the next publication finds
      // nothing to send.
      if (read.quiet && !home.pages.stale && staging.cursor == home.pages.cursor &&
          staging.items == home.pages.items) {
        readUnchanged();
        co_return;
      }
      if (!home.pages.commitRefresh(staging, read.generation)) co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Checked before failed() runs, so a cancelled or replaced read shows no error over the list
    // that took its place.
    if (isCancellation(failure) || !current(read)) co_return;
    co_await checkCancellation();
    this->failed(read, failure);
    co_return;
  }
  // Outside the try block, so an error thrown while the result is applied is not reported as a
  // failed read of the list.
  succeeded(read);
}

// The cursor is capped before the retained copy is made, so a full copy is taken with the cursor
// already cleared. Rows and flags are settled before the one publication at the end.
void MeetingListFlow::succeeded(const Read& read) {
  MeetingListEnvironment& d = *environment_;
  HomeState& home = home_;
  d.connectionObservedSuccess();
  home.lastListRefresh = d.executor().clock().now(ClockKind::uptime);
  home.setListBusy(false);
  home.setListHasLoaded(true);
  home.setListLoadFailed(false);
  home.listReadToken.reset();
  // Past the limit the shell host would refuse the whole state: the list
  // keeps what it has and offers no more.
  if (home.pages.cursor && projectedListBytes() >= kStateLimit) {
    home.pages.cursor.reset();
    capped_ = true;
  }
  if (read.owner.view == HomeListView::all) {
    home.homeLifetime.authorize();
    // A page more is appended to the retained copy, not copied with it.
    if (!home.retainedHomePages || !home.retainedHomePages->followAppend(home.pages))
      home.retainedHomePages = home.pages;
    homeListHasLoaded_ = true;
  }
  renderList();
  d.publishShell();
}

// A failed quiet recheck arrives here as well and, unlike one that found no change, is shown. A
// denial empties the list; other failures only mark it.
void MeetingListFlow::failed(const Read& read, std::exception_ptr error) {
  MeetingListEnvironment& d = *environment_;
  HomeState& home = home_;
  const std::optional<std::int64_t> status = HTTPFailure::statusOf(error);
  const bool refusal =
      status && (*status == 401 || *status == 403 || *status == 404 || *status == 410);
  // While the open note has a pending save or a history comparison, only
  // what the note's own access rule denies may close it; any other refusal
  // of the list leaves the note and keeps the list as stale.
  const bool noteReadProtected = d.notes().noteReadProtected();
  const bool denied = noteReadProtected ? NoteRecoveryAccessPolicy::denies(error) : refusal;
  if (denied) {
    // Cancels the task this call is running in, which is harmless to the steps below as read()
    // returns afterwards without suspending again. Passing no view keeps the person's selected
    // view.
    clearMeetingList(std::nullopt, true);
    if (onSelectionInvalid) onSelectionInvalid();
    d.notes().clearMeetingAccess();
    d.errorStatus(error);
    d.publishShell();
    return;
  }
  if (read.cursor && status == 400) home.pages.beginRefresh(std::nullopt, true);
  home.setListBusy(false);
  home.listReadToken.reset();
  renderList();
  home.pages.failed(read.generation,
                    ConnectionFailure::isTransport(error) || (noteReadProtected && refusal));
  if (onSelectionInvalid) onSelectionInvalid();
  home.setListLoadFailed(true);
  // No status, or status 0, 400, 408, 429 and 500 upwards, can be retried. A 409 cannot, nor can a
  // 404 that was kept from closing a protected note.
  home.setListCanRetryLoad(!status || *status == 0 || *status == 400 || *status == 408 ||
                           *status == 429 || *status >= 500);
  home.setListStatus(status == 400 ? kExpired : kFailed);
  // Comes last so that the stale text wins over the two above, as it tells the person the rows
  // shown are from earlier.
  if (home.pages.stale) home.setListStatus(kStale);
  // With a protected note the failure goes to the note as a background one, and the connection
  // recovery below is not started.
  if (noteReadProtected) {
    d.notes().pendingBackgroundReadFailure(error, "一覧のアクセス確認");
    d.publishShell();
    return;
  }
  d.notes().prepareConnectionRecovery();
  d.connectionUnavailable(error);
  d.publishShell();
}

// Avoids serializing the whole list for each further page. The stored size is reused if user and
// stamp match, extended if the pages were appended to exactly the measured list, and otherwise
// computed from all rows.
std::size_t MeetingListFlow::projectedListBytes() {
  const MeetingPages& pages = home_.pages;
  const std::string& userID = environment_->account().userID();
  const std::optional<MeetingPages::Appended>& appended = pages.appended;
  if (measured_ && measured_->userID == userID && measured_->stamp == pages.stamp)
    return measured_->bytes;
  std::size_t bytes = 0;
  if (measured_ && measured_->userID == userID && appended &&
      measured_->stamp == appended->fromStamp && measured_->count == appended->fromCount) {
    // Each further row adds its own text and a comma.
    const std::vector<json> added(
        pages.items.begin() + static_cast<std::ptrdiff_t>(appended->fromCount), pages.items.end());
    const std::size_t addedBytes = projectedBytes(added, userID);
    // "[a]" and "[b,c]" make "[a,b,c]": the brackets once, a comma between.
    bytes = measured_->bytes + addedBytes - 2 + (measured_->bytes > 2 && addedBytes > 2 ? 1 : 0);
  } else {
    bytes = projectedBytes(pages.items, userID);
  }
  measured_ = Measured{pages.stamp, pages.items.size(), userID, bytes};
  return bytes;
}

// Stale comes first, so a row count is not presented as the current state when the rows are old.
void MeetingListFlow::renderList() {
  HomeState& home = home_;
  if (home.pages.stale) {
    home.setListStatus(kStale);
  } else if (!home.pages.items.empty()) {
    home.setListStatus("読み込み済み " + std::to_string(home.pages.items.size()) + "件");
    if (capped_) home.setListStatus(home.listStatus() + "。" + std::string(kCapped));
  } else {
    home.setListStatus(kEmpty);
  }
}

// Token, task and owner go together: a read still under way is no longer current, and the next
// refresh starts as a new owner's with a depth of 1. Nothing is published here; that is left to
// the caller. An empty view leaves the selection as it is.
void MeetingListFlow::clearMeetingList(std::optional<HomeListView> view, bool homeDenied) {
  MeetingListEnvironment& d = *environment_;
  HomeState& home = home_;
  d.purgeHomeMemory(homeDenied);
  homeListHasLoaded_ = false;
  home.listReadToken.reset();
  readTask_.cancel();
  readTask_ = {};
  listOwner_.reset();
  home.pages.reset(view);
  if (view) selectedView_ = *view;
  home.setListBusy(false);
  home.setListHasLoaded(false);
  home.setListLoadFailed(false);
  home.setListCanRetryLoad(false);
  capped_ = false;
  renderList();
}

}  // namespace norvale
