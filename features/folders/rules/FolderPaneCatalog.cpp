// The folder list installed in two steps when the navigation returns to it,
// and the background resolution of every row's path label.

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::text;

Task<nlohmann::json> FolderPaneCoordinator::prepareNavigationCatalog(
    std::optional<std::string> cursor, std::function<bool()> isCurrent) {
  return scope_.run(prepareCatalogBody(std::move(cursor), std::move(isCurrent)),
                    std::make_exception_ptr(FolderConfirmationFailure::contextChanged()));
}

Task<nlohmann::json> FolderPaneCoordinator::prepareCatalogBody(std::optional<std::string> cursor,
                                                               std::function<bool()> isCurrent) {
  if (!current() || !canLeave() || pane_.loading || !isCurrent || !isCurrent()) {
    throw FolderConfirmationFailure::contextChanged();
  }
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
  const std::optional<std::int64_t> epoch = integer(member(receipt, "epoch"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> ticket = integer(member(receipt, "ticket"), 0, kMaxSafeInteger);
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
  list_.catalogPartial = list_.cursor.has_value() || list_.next.has_value();
  pane_.visible = true;
  ++pane_.epoch;
  pane_.loading = false;
  if (onChatContextChange) onChatContextChange(std::nullopt);
  publish();
  resolvePageLabels(list_.pageRaw, generations_.read, pane_.epoch);
}

void FolderPaneCoordinator::resolvePageLabels(std::vector<json> rows, std::int64_t ticket,
                                              std::int64_t owner) {
  scope_.spawn(runPageLabels(std::move(rows), ticket, owner));
}

Task<void> FolderPaneCoordinator::runPageLabels(std::vector<json> rows, std::int64_t ticket,
                                                std::int64_t owner) {
  const auto going = [&] { return active() && stillReading(owner, ticket); };
  std::map<std::string, json> known;
  // Rows whose ancestors were read already are labelled at once: the page
  // gets them in one publication, made before the next read waits and at
  // the end, instead of one whole shell publication per row. A pass made
  // stale leaves its rows to the read that replaced it, which publishes.
  bool unpublished = false;
  const auto flush = [&] {
    if (!unpublished) return;
    unpublished = false;
    publish();
  };
  const auto ancestorsKnown = [&](const json& record) {
    const std::optional<std::string> parent = text(record, "parent_id");
    const std::optional<std::string> space = text(record, "space_id");
    return (!parent || known.contains(*parent)) && (!space || known.contains(*space));
  };
  for (const json& record : rows) {
    if (text(record, "kind") != "FOLDER") continue;
    if (!going()) co_return;
    const std::optional<std::string> id = text(record, "id");
    if (id == open_.id) continue;
    if (!ancestorsKnown(record)) flush();
    std::exception_ptr failure;
    try {
      std::vector<json> path = co_await resolvePath(record, owner, ticket, &known);
      if (!going()) co_return;
      std::optional<std::string> label;
      if (path.size() >= 2) label = folderPathLabel(path[path.size() - 2]);
      if (json* listed = folderpane::rowWithID(list_.items, id)) {
        *listed = FolderHTTP::item(record, setup_.projection, label, false);
      }
      unpublished = true;
      continue;
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!going()) co_return;
    if (json* listed = folderpane::rowWithID(list_.items, id)) {
      try {
        *listed = FolderHTTP::item(record, setup_.projection, std::nullopt, false);
      } catch (const FolderConfirmationFailure&) {
        // The row stays as it was: it was built from the same record once.
      }
    }
    pane_.message = FolderFailureText::failure(failure, "フォルダの階層名の取得");
    unpublished = true;
  }
  flush();
}

}  // namespace norvale
