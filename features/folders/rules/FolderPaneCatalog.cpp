// The folder list installed in two steps when the navigation returns to it;
// its rows' path labels are FolderPageLabels' to resolve.

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPageLabels.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::text;

// Reads one page without changing what the pane shows. The reply comes back as a receipt, and the
// list on screen stays until commitNavigationCatalog is given that receipt.
Task<nlohmann::json> FolderPaneCoordinator::prepareNavigationCatalog(
    std::optional<std::string> cursor, std::function<bool()> isCurrent) {
  return scope_.run(prepareCatalogBody(std::move(cursor), std::move(isCurrent)),
                    std::make_exception_ptr(FolderConfirmationFailure::contextChanged()));
}

Task<nlohmann::json> FolderPaneCoordinator::prepareCatalogBody(std::optional<std::string> cursor,
                                                               std::function<bool()> isCurrent) {
  // An empty isCurrent is refused before it is called, since calling an empty std::function throws
  // std::bad_function_call.
  if (!current() || !canLeave() || pane_.loading || !isCurrent || !isCurrent()) {
    throw FolderConfirmationFailure::contextChanged();
  }
  // The ticket and the epoch are taken before the wait, so a newer read or a re-shown pane can be
  // noticed when the reply arrives.
  const std::int64_t ticket = ++generations_.read;
  const std::int64_t owner = pane_.epoch;
  Request request{"/v1/containers",
                  "GET",
                  std::nullopt,
                  std::nullopt,
                  {{"workspace_id", setup_.workspace}, {"limit", "100"}}};
  if (cursor) request.query.emplace_back("cursor", *cursor);
  const json reply = co_await setup_.managedCall(std::move(request));
  if (!stillReading(owner, ticket)) throw FolderConfirmationFailure::contextChanged();
  if (!isCurrent()) throw FolderConfirmationFailure::responseInvalid();
  ListPage page =
      readListPage(reply, std::make_exception_ptr(FolderConfirmationFailure::responseInvalid()));
  co_return json{{"epoch", owner},
                 {"ticket", ticket},
                 {"rows", page.records},
                 {"projected", page.rows},
                 {"cursor", folderpane::optionalText(cursor)},
                 {"next", folderpane::optionalText(page.next)}};
}

void FolderPaneCoordinator::commitNavigationCatalog(const json& receipt,
                                                    const std::function<bool()>& isCurrent) {
  // A missing or out-of-range number gives no value, which never equals the pane's own number, so
  // a malformed receipt fails the comparison below.
  const std::optional<std::int64_t> epoch = integer(member(receipt, "epoch"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> ticket = integer(member(receipt, "ticket"), 0, kMaxSafeInteger);
  // A receipt made at epoch 4 with ticket 9 commits only while both still hold. The commit raises
  // the epoch to 5, so the same receipt cannot be installed twice.
  if (!current() || !canLeave() || !isCurrent || !isCurrent() || epoch != pane_.epoch ||
      ticket != generations_.read) {
    throw FolderConfirmationFailure::contextChanged();
  }
  clearOpenFolder();
  open_.navigationPath.clear();
  notes_->reset();
  // What was said about the folder left does not follow to the list.
  pane_.message.clear();
  list_.items = receipt["projected"].get<std::vector<json>>();
  list_.pageRaw = receipt["rows"].get<std::vector<json>>();
  list_.cursor = text(receipt, "cursor");
  list_.next = text(receipt, "next");
  // A page with a cursor on either side is part of a longer list; only a page with neither is the
  // whole catalog.
  list_.catalogPartial = list_.cursor.has_value() || list_.next.has_value();
  pane_.visible = true;
  ++pane_.epoch;
  pane_.loading = false;
  if (onChatContextChange) onChatContextChange(std::nullopt);
  publish();
  // Comes last because the labels are resolved for the new rows under the epoch just raised.
  labels_->resolve(list_.pageRaw, generations_.read, pane_.epoch);
}

}  // namespace norvale
