// The document list: page reads, the poll while documents are in progress
// and the scan for a ready document on the following pages.
#include <set>

#include "base/async/CancellationError.h"
#include "base/async/Sleep.h"
#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesHTTP.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// With 100 rows asked for per page, a scan asks for no more than 1000 rows beyond the page shown.
constexpr int kScanPages = 10;

bool hasState(const std::vector<json>& rows, std::initializer_list<std::string_view> states) {
  for (const json& row : rows) {
    if (oneOf(member(row, "state"), states)) return true;
  }
  return false;
}

}  // namespace

FolderFilesCoordinator::Request FolderFilesCoordinator::pageRequest(
    const std::optional<std::string>& cursor) const {
  Request request{"/v1/folders/" + setup_.folder + "/documents",
                  "GET",
                  std::nullopt,
                  std::nullopt,
                  {{"limit", "100"}}};
  if (cursor) request.query.emplace_back("cursor", *cursor);
  return request;
}

std::vector<std::string> FolderFilesCoordinator::rowIDs() const {
  std::vector<std::string> ids;
  ids.reserve(rows_.size());
  for (const json& row : rows_) {
    const std::string* id = stringAt(row, "id");
    // A row without an id still takes a place, so the list keeps the length and order of rows_.
    ids.push_back(id ? *id : std::string());
  }
  return ids;
}

void FolderFilesCoordinator::load(std::optional<std::string> cursor,
                                  std::vector<std::optional<std::string>> history,
                                  LoadMessage message) {
  if (!current() || pending_ || loading_) return;
  // A new number outdates the polls and scans under way: they compare their ticket with
  // readGeneration_ after each request and stop when it differs.
  const std::int64_t ticket = ++readGeneration_;
  loading_ = true;
  if (message == LoadMessage::clear) setMessage("");
  publish();
  readTask_.cancel();
  readTask_ = scope_.spawn(runLoad(std::move(cursor), std::move(history), ticket));
}

Task<void> FolderFilesCoordinator::runLoad(std::optional<std::string> cursor,
                                           std::vector<std::optional<std::string>> history,
                                           std::int64_t ticket) {
  FolderFilesHTTP::Page page;
  std::exception_ptr failure;
  try {
    const json reply = co_await host_->call(pageRequest(cursor));
    page = FolderFilesHTTP::page(reply, setup_.folder);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!current() || ticket != readGeneration_) co_return;
  loading_ = false;
  if (failure) {
    denied(failure);
    setMessage(FolderFilesHTTP::failure(failure, "資料一覧の読み込み"));
    publish();
    co_return;
  }
  rows_ = std::move(page.items);
  // Worked out first, because the lines below move cursor and page.next away.
  const bool otherPages = page.next.has_value() || cursor.has_value();
  cursor_ = std::move(cursor);
  next_ = std::move(page.next);
  history_ = std::move(history);
  // Three answers: true when a ready row is on this page, unset when none is but other pages
  // exist, false when this is the sole page. A first page of 40 rows without a next cursor and
  // without AVAILABLE gives false.
  if (hasState(rows_, {"AVAILABLE"})) {
    hasAvailableSources_ = true;
  } else if (otherPages) {
    hasAvailableSources_.reset();
  } else {
    hasAvailableSources_ = false;
  }
  publish();
  schedulePoll();
  // Tests whether the answer is unset, not whether it is false, so a known false starts no scan.
  if (!hasAvailableSources_) scanReadiness(next_, ticket);
}

// runPoll calls this from inside the task that pollTask_ holds, so the cancel here falls on the
// caller itself, which therefore awaits nothing afterwards.
void FolderFilesCoordinator::schedulePoll() {
  pollTask_.cancel();
  pollTask_ = TaskHandle();
  if (!current() || tab_ != FolderFilesTab::files || modal_ != FolderFilesModal::none || pending_)
    return;
  if (!hasState(rows_, {"UPLOADING", "SCANNING", "PROCESSING"})) return;
  pollTask_ = scope_.spawn(runPoll(epoch_, rowIDs()));
}

Task<void> FolderFilesCoordinator::runPoll(std::int64_t epoch, std::vector<std::string> ids) {
  co_await sleepFor(ClockKind::uptime, 2s);
  // Checked after the sleep and again after the reply: a changed epoch, or other ids or another
  // order of them, means the poll was meant for another page.
  const auto wanted = [&] {
    return current() && epoch == epoch_ && !pending_ && modal_ == FolderFilesModal::none &&
           tab_ == FolderFilesTab::files && !loading_ && rowIDs() == ids;
  };
  if (!wanted()) co_return;
  // The poll reads the page quietly: a page that did not change is no
  // change of the screen, so the page is sent nothing. Any read, write or
  // modal begun meanwhile wins over it.
  const std::int64_t ticket = readGeneration_;
  const std::optional<std::string> cursor = cursor_;
  FolderFilesHTTP::Page page;
  try {
    const json reply = co_await host_->call(pageRequest(cursor));
    page = FolderFilesHTTP::page(reply, setup_.folder);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // A failed poll changes nothing; the next read the user asks for says why.
    if (wanted() && ticket == readGeneration_) schedulePoll();
    co_return;
  }
  if (!wanted() || ticket != readGeneration_ || cursor != cursor_) co_return;
  // Rows are compared whole, so a changed field in one of them counts as a change; an unchanged
  // page just books the next poll.
  if (page.items == rows_ && page.next == next_) {
    schedulePoll();
    co_return;
  }
  rows_ = std::move(page.items);
  next_ = std::move(page.next);
  if (hasState(rows_, {"AVAILABLE"})) {
    hasAvailableSources_ = true;
  } else if (next_ || cursor_) {
    hasAvailableSources_.reset();
  } else {
    hasAvailableSources_ = false;
  }
  publish();
  schedulePoll();
  if (!hasAvailableSources_) scanReadiness(next_, readGeneration_);
}

// The old scan is cancelled even when there is no following page to start from.
void FolderFilesCoordinator::scanReadiness(std::optional<std::string> start, std::int64_t ticket) {
  readinessTask_.cancel();
  if (!start) return;
  readinessTask_ = scope_.spawn(runScan(std::move(*start), ticket));
}

// Looks for an AVAILABLE row page by page and stores true when one turns up, or false when the
// last page has none. A cycle, a failed read or the page limit leaves hasAvailableSources_ as it
// was, which is unset when a scan starts.
Task<void> FolderFilesCoordinator::runScan(std::string cursor, std::int64_t ticket) {
  std::set<std::string> read;
  int pages = 0;
  while (true) {
    if (!current() || ticket != readGeneration_) co_return;
    // A cursor seen before means the service returned a cycle.
    if (!read.insert(cursor).second) co_return;
    FolderFilesHTTP::Page page;
    std::exception_ptr failure;
    try {
      const json reply = co_await host_->call(pageRequest(cursor));
      page = FolderFilesHTTP::page(reply, setup_.folder);
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!current() || ticket != readGeneration_) co_return;
    if (failure) {
      // Other failures end the scan without a message; a denial is shown.
      if (denied(failure)) {
        setMessage(FolderFilesHTTP::failure(failure, "資料の参照可否の確認"));
        publish();
      }
      co_return;
    }
    if (hasState(page.items, {"AVAILABLE"})) {
      hasAvailableSources_ = true;
      publish();
      co_return;
    }
    if (!page.next) {
      hasAvailableSources_ = false;
      publish();
      co_return;
    }
    // The tenth page without a ready row ends the scan here, before an eleventh request.
    if (++pages >= kScanPages) co_return;
    cursor = std::move(*page.next);
  }
}

}  // namespace norvale
