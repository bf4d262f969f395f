// Reading the folder list page by page.

#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPageLabels.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

using folderpane::text;

namespace {

// Once the history holds this many cursors, pushHistory drops the oldest, so going back reaches at
// most 100 pages.
constexpr std::size_t kHistoryLimit = 100;

}  // namespace

// Takes a page whole or throws: one malformed record, a repeated ID or more than 100 items rejects
// the entire reply. records keeps every item while rows keeps the folders alone, so 100 records
// with two spaces among them give 98 rows.
FolderPaneCoordinator::ListPage FolderPaneCoordinator::readListPage(
    const json& reply, const std::exception_ptr& shapeFailure) const {
  if (!keys(reply, {"items", "next_cursor"}) || !reply["items"].is_array() ||
      reply["items"].size() > 100) {
    std::rethrow_exception(shapeFailure);
  }
  ListPage page;
  std::set<std::string> ids;
  for (const json& record : reply["items"]) {
    if (!record.is_object()) std::rethrow_exception(shapeFailure);
    FolderHTTP::managed(record, setup_.projection);
    if (!ids.insert(record["id"].get<std::string>()).second) std::rethrow_exception(shapeFailure);
    page.records.push_back(record);
  }
  page.next = FolderHTTP::cursor(member(reply, "next_cursor"));
  for (const json& record : page.records) {
    if (text(record, "kind") == "FOLDER") {
      page.rows.push_back(FolderHTTP::item(record, setup_.projection, std::nullopt, true));
    }
  }
  return page;
}

void FolderPaneCoordinator::loadList(std::optional<std::string> cursor,
                                     std::optional<std::string> direction) {
  // Each load takes a new ticket, which outdates the reads before it: if load 8 starts while 7 is
  // waiting, the reply to 7 is dropped.
  const std::int64_t ticket = ++generations_.read;
  const std::int64_t owner = pane_.epoch;
  pane_.loading = true;
  list_.catalogPartial = true;
  pane_.message.clear();
  publish();
  scope_.spawn(runListLoad(std::move(cursor), std::move(direction), owner, ticket));
}

Task<void> FolderPaneCoordinator::runListLoad(std::optional<std::string> cursor,
                                              std::optional<std::string> direction,
                                              std::int64_t owner, std::int64_t ticket) {
  const auto applies = [&] { return active() && stillReading(owner, ticket); };
  Request request{"/v1/containers",
                  "GET",
                  std::nullopt,
                  std::nullopt,
                  {{"workspace_id", setup_.workspace}, {"limit", "100"}}};
  if (cursor) request.query.emplace_back("cursor", *cursor);
  ListPage page;
  std::exception_ptr failure;
  try {
    const json reply = co_await setup_.managedCall(std::move(request));
    if (!applies()) co_return;
    page = readListPage(reply, std::make_exception_ptr(HTTPFailure(0)));
  } catch (const CancellationError&) {
    // Cancellation is passed on, not shown to the user as a failed read.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Asked again because a failure can be outdated too; handling it would clear the loading flag of
  // a newer read.
  if (!applies()) co_return;
  if (failure) {
    log::caught(log::Domain::folders, "the folder list was not read", failure);
    pane_.loading = false;
    pane_.message = FolderFailureText::failure(failure, "フォルダ一覧の取得");
    publish();
    co_return;
  }
  // The history moves only once a page has arrived, so a failed read leaves it matching the page
  // still shown. NEXT from the first page stores an empty cursor, and PREVIOUS removes it again.
  if (direction == "NEXT") {
    folderpane::pushHistory(list_.history, list_.cursor, kHistoryLimit);
  } else if (direction == "PREVIOUS" && !list_.history.empty()) {
    list_.history.pop_back();
  }
  list_.cursor = cursor;
  list_.next = page.next;
  list_.items = std::move(page.rows);
  list_.pageRaw = page.records;
  // The catalog is complete only when this page is both the first and the last.
  list_.catalogPartial = list_.next.has_value() || !list_.history.empty();
  if (open_.row) {
    if (json* listed = folderpane::rowWithID(list_.items, text(*open_.row, "id"))) {
      *listed = *open_.row;
    }
  }
  // Without the hierarchy, a folder missing from the page is closed. With it, the open folder may
  // lie outside the listed page and stays open.
  if (!supportsHierarchy(setup_.projection) && open_.id &&
      folderpane::rowWithID(list_.items, open_.id) == nullptr) {
    open_.id.reset();
    notes_->clearPage();
  }
  pane_.loading = false;
  publish();
  // Runs after the page is published, with the same ticket and epoch. page.records is still whole
  // here because pageRaw was copied from it, not moved.
  if (supportsHierarchy(setup_.projection)) labels_->resolve(page.records, ticket, owner);
}

}  // namespace norvale
