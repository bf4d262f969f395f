/*
 * Runs the home search as a small state machine whose visible side is one JSON snapshot. `search`
 * stores the conditions, clears the old results and calls `request`, which `page` also uses;
 * `request` marks the snapshot as loading and spawns `run`, which gets the reply through `perform`
 * and writes either a READY page or an ERROR. Each request takes a new ticket from `generation_`,
 * and after a suspension the ticket is compared again before shared state is touched. A listener
 * told by `notify` may call back in, so a method cannot assume the state is unchanged after it.
 */
#include "features/home/rules/SearchCoordinator.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/async/CancellationError.h"
#include "base/async/Sleep.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "base/text/UnicodeText.h"
#include "features/home/rules/CurrentTimeZone.h"
#include "features/home/rules/SearchWire.h"
#include "features/search/values/SearchFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kEnterWords[] = "検索する言葉を入力してください。";

std::string searchFailureMessage(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
    const auto& code = failure->safeCode();
    // The codes are tested before the status because they ask for a search from the start,
    // whatever status carries them. A 409 with SEARCH_SNAPSHOT_CHANGED gets this text, while a 409
    // with another code falls through to the general one.
    if (code == "SEARCH_SNAPSHOT_CHANGED" || code == "CURSOR_INVALID")
      return "ノートや閲覧権限が更新されました。最初から検索し直してください。";
    switch (failure->status()) {
      case 401:
      case 403:
      case 404:
      case 410:
        return "閲覧権限を確認できません。検索し直してください。";
      case 413:
        return "検索対象が一度に扱える量を超えています。期間を絞って検索し直してください。";
      case 429:
        return "検索が混み合っています。少し待って検索し直してください。";
      default:
        break;
    }
  }
  return "検索できませんでした。入力を残しています。もう一度お試しください。";
}

Task<void> defaultBusyDelay() {
  co_await sleepFor(ClockKind::uptime, std::chrono::milliseconds(250));
}

}  // namespace

// Holds the full set of snapshot keys. `clear` starts from it and then puts the stored conditions
// back over the defaults.
json SearchCoordinator::empty() {
  return {{"sourceKind", "ALL"},
          {"scope", {{"kind", "WORKSPACE"}, {"label", ""}}},
          {"scopePicker", SearchScopePicker::empty()},
          {"dateFilter", SearchDateFilter::unbounded(currentTimeZoneID()).projection()},
          {"filter", "ALL"},
          {"committedQuery", ""},
          {"canReturn", false},
          {"query", ""},
          {"loading", false},
          {"status", "IDLE"},
          {"message", kEnterWords},
          {"items", json::array()},
          {"hasNext", false},
          {"hasPrevious", false},
          {"page", 1}};
}

// The picker is built from the members `workspace_`, `canAct_` and `call_`, not from the
// parameters, which have been moved from by then. This relies on those members being declared
// before `scopePicker_`.
SearchCoordinator::SearchCoordinator(Executor& executor, std::string workspace,
                                     std::function<bool()> canAct, Call call, BusyDelay busyDelay)
    : snapshot_(std::make_unique<json>(empty())),
      workspace_(std::move(workspace)),
      canAct_(std::move(canAct)),
      call_(std::move(call)),
      busyDelay_(busyDelay ? std::move(busyDelay) : BusyDelay(defaultBusyDelay)),
      dateFilter_(SearchDateFilter::unbounded(currentTimeZoneID())),
      scopePicker_(std::make_unique<SearchScopePicker>(executor, workspace_, canAct_, call_)),
      tasks_(executor) {
  scopePicker_->onChange = [this] { notify(); };
}

SearchCoordinator::~SearchCoordinator() {
  // The callback captures `this`, so it is taken away before the members are destroyed and the
  // picker can no longer reach `notify`.
  scopePicker_->onChange = nullptr;
}

bool SearchCoordinator::acting() const {
  return alive_ && canAct_();
}

// Both tests are needed: paging leaves the status at READY while the next page loads, and only
// `loading` tells the two apart.
bool SearchCoordinator::settled() const {
  return (*snapshot_)["status"] == "READY" && (*snapshot_)["loading"] == false;
}

// Every change of the snapshot ends here or in `clear`.
void SearchCoordinator::notify() {
  // The revision moves and the three shared fields are written before the listener runs, so it
  // sees a complete snapshot. They are written here because `run` replaces the whole object
  // without them.
  revision_.bump();
  (*snapshot_)["sourceKind"] = std::string(rawValue(sourceKind_));
  (*snapshot_)["scope"] = scope_.projection(acting() && settled());
  (*snapshot_)["scopePicker"] = scopePicker_->snapshot();
  // Calls a copy, so a listener that replaces `onChange` does not destroy the function it is
  // running in.
  if (std::function<void()> copy = onChange) copy();
}

void SearchCoordinator::clear() {
  // Makes the ticket of a running request stale, so its reply is dropped even if the cancellation
  // comes too late to stop it.
  ++generation_;
  task_.cancel();
  task_ = {};
  hits_.clear();
  // `cursors_[i]` is the cursor that fetched page i + 1. The first page has none, so the list
  // starts with one empty entry.
  cursors_.assign(1, std::nullopt);
  index_ = 0;
  next_.reset();
  *snapshot_ = empty();
  (*snapshot_)["filter"] = wireName(filter_);
  (*snapshot_)["dateFilter"] = dateFilter_.projection();
  if (alive_)
    notify();
  else
    revision_.bump();
}

void SearchCoordinator::close() {
  // Set before `clear`, which then moves the revision without calling `onChange`.
  alive_ = false;
  scopePicker_->invalidate();
  clear();
}

void SearchCoordinator::rejectDates() {
  (*snapshot_)["message"] =
      "期間を適用できません。実在する日付を開始日から終了日の順に指定してください。前の条件で表示"
      "しています。";
  notify();
}

void SearchCoordinator::search(std::string_view query, std::optional<SearchFilter> filter,
                               std::optional<SearchDateFilter> dateFilter,
                               std::optional<SearchFolderScope> scope,
                               std::optional<SearchSourceKind> sourceKind) {
  // Conditions are stored before any check, so they are kept even when the query is refused or the
  // coordinator is closed. The old results go as well.
  if (sourceKind) sourceKind_ = *sourceKind;
  if (scope) scope_ = std::move(*scope);
  if (dateFilter) dateFilter_ = std::move(*dateFilter);
  if (filter) filter_ = *filter;
  clear();
  if (!acting() || !crypto::UUID::parse(workspace_)) return;
  const auto scalars = unicodeScalars(query);
  // The limit counts Unicode scalars, not bytes. Trimming serves only the test for blank text; the
  // query is sent with its spaces.
  if (!scalars || scalars->size() > 1000 || query.find('\0') != std::string_view::npos ||
      trimWhiteSpaceAndNewlines(*scalars).empty())
    return;
  (*snapshot_)["query"] = std::string(query);
  request(std::string(query), 0, std::nullopt);
}

void SearchCoordinator::page(std::string_view direction) {
  if (!acting() || !settled() || !(*snapshot_)["query"].is_string()) return;
  const std::string query = (*snapshot_)["query"];
  if (direction == "NEXT" && next_) {
    request(query, index_ + 1, next_);
  } else if (direction == "PREVIOUS" && index_ >= 1) {
    request(query, index_ - 1, cursors_[index_ - 1]);
  }
}

std::optional<SearchResult> SearchCoordinator::result(std::string_view id) const {
  if (!acting() || !settled()) return std::nullopt;
  for (const SearchResult& hit : hits_)
    if (hit.id == id) return hit;
  return std::nullopt;
}

void SearchCoordinator::request(std::string query, std::size_t index,
                                std::optional<std::string> cursor) {
  const std::int64_t ticket = ++generation_;
  task_.cancel();
  hits_.clear();
  (*snapshot_)["items"] = json::array();
  (*snapshot_)["loading"] = true;
  (*snapshot_)["message"] = "検索しています…";
  (*snapshot_)["hasNext"] = false;
  (*snapshot_)["hasPrevious"] = false;
  notify();
  // Going on would put the outdated request's handle into `task_` in place of the newer one's.
  if (ticket != generation_) return;  // re-entered from onChange
  json filters = {{"from", dateFilter_.fromUTC() ? json(*dateFilter_.fromUTC()) : json(nullptr)},
                  {"to", dateFilter_.toUTC() ? json(*dateFilter_.toUTC()) : json(nullptr)},
                  {"participant_ids", json::array()},
                  {"company_ids", json::array()},
                  {"include_archived", false}};
  if (sourceKind_ != SearchSourceKind::all)
    filters["source_kinds"] = json::array({std::string(rawValue(sourceKind_))});
  json body = {{"workspace_id", workspace_},
               {"query", query},
               {"scope", scope_.wire()},
               {"filters", std::move(filters)},
               {"cursor", cursor ? json(*cursor) : json(nullptr)},
               {"limit", 50},
               {"view", wireName(filter_)},
               {"group_by", "MEETING"}};
  task_ = tasks_.spawn(run(std::move(body), ticket, index, std::move(cursor), std::move(query)));
}

Task<json> SearchCoordinator::perform(json body, std::int64_t ticket) {
  co_await checkCancellation();
  if (!acting() || generation_ != ticket) throw CancellationError();
  std::exception_ptr first;
  try {
    // Passes `body` without moving it, because the retry below sends the same body again.
    co_return co_await call_("/v1/search", "POST", body, std::nullopt, {});
  } catch (const HTTPFailure& failure) {
    // Only a 429 with the code SEARCH_BUSY is retried. The wait stands after the handler because
    // C++ allows no `co_await` inside a catch block.
    if (failure.status() != 429 || failure.safeCode() != "SEARCH_BUSY") throw;
  }
  co_await checkCancellation();
  if (!acting() || generation_ != ticket) throw CancellationError();
  (*snapshot_)["message"] = "検索を待っています…";
  notify();
  co_await busyDelay_();
  co_await checkCancellation();
  if (!acting() || generation_ != ticket) throw CancellationError();
  // Outside the try block, so a second busy reply goes to `run` as a failure and there is no third
  // request.
  co_return co_await call_("/v1/search", "POST", std::move(body), std::nullopt, {});
}

json SearchCoordinator::settledState(const std::string& query) const {
  return {{"dateFilter", dateFilter_.projection()},
          {"filter", wireName(filter_)},
          {"committedQuery", ""},
          {"canReturn", false},
          {"query", query},
          {"loading", false}};
}

Task<void> SearchCoordinator::run(json body, std::int64_t ticket, std::size_t index,
                                  std::optional<std::string> cursor, std::string query) {
  std::exception_ptr error;
  try {
    const json reply = co_await perform(std::move(body), ticket);
    co_await checkCancellation();
    if (!acting() || generation_ != ticket) co_return;
    auto [results, nextCursor] = SearchWire::page(reply, true);
    if (sourceKind_ != SearchSourceKind::all) {
      // Checked before any member is changed, so a page holding a hit of the wrong kind is dropped
      // whole and reported as an error.
      for (const SearchResult& hit : results)
        if (hit.sourceKind != rawValue(sourceKind_)) throw SearchFailure();
    }
    hits_ = std::move(results);
    next_ = std::move(nextCursor);
    index_ = index;
    // Going forward adds the cursor just used, going back cuts the list to the page shown. After
    // pages 1 to 3 it holds none, c1, c2; going back to page 2 sends c1 and leaves none, c1.
    if (index < cursors_.size()) {
      cursors_.resize(index + 1);
    } else {
      cursors_.push_back(cursor);
    }
    json items = json::array();
    for (const SearchResult& hit : hits_)
      items.push_back(
          hit.projection(meetingTimeZone ? meetingTimeZone(hit.meetingID) : std::nullopt));
    *snapshot_ = settledState(query);
    (*snapshot_)["status"] = "READY";
    (*snapshot_)["message"] =
        hits_.empty() ? std::string("一致するノートはありません。")
                      : "このページに " + std::to_string(hits_.size()) + " 件の一致があります。";
    (*snapshot_)["items"] = std::move(items);
    (*snapshot_)["hasNext"] = next_.has_value();
    (*snapshot_)["hasPrevious"] = index > 0;
    (*snapshot_)["page"] = static_cast<std::int64_t>(index) + 1;
    notify();
    co_return;
  } catch (const CancellationError&) {
    co_return;
  } catch (...) {
    // Kept for after the handler, where `co_await` is allowed again.
    error = std::current_exception();
  }
  co_await checkCancellation();
  if (!acting() || generation_ != ticket) co_return;
  // A failure drops the paging state too, so the search has to start again from page 1; the query
  // stays in the snapshot.
  hits_.clear();
  next_.reset();
  cursors_.assign(1, std::nullopt);
  index_ = 0;
  log::caught(log::Domain::home, "a search failed", error);
  *snapshot_ = settledState(query);
  (*snapshot_)["status"] = "ERROR";
  (*snapshot_)["message"] = searchFailureMessage(error);
  (*snapshot_)["items"] = json::array();
  (*snapshot_)["hasNext"] = false;
  (*snapshot_)["hasPrevious"] = false;
  (*snapshot_)["page"] = 1;
  notify();
}

}  // namespace norvale
