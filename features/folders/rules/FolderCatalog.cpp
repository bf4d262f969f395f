/*
 * Fetches one page of a workspace's folders and packs it into a JSON receipt, which a second call
 * checks and hands to the host to show. The receipt carries the epoch and read ticket the page was
 * fetched under, so the catalog itself remembers nothing between the two calls. Those numbers are
 * compared with the host's twice: once when the reply arrives and again when the page is
 * installed.
 */
#include "features/folders/rules/FolderCatalog.h"

#include <utility>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderCatalogHost.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::text;

FolderCatalog::FolderCatalog(Environment environment, FolderCatalogHost& host, TaskScope& scope)
    : environment_(std::move(environment)), host_(host), scope_(scope) {}

Task<nlohmann::json> FolderCatalog::prepare(std::optional<std::string> cursor,
                                            std::function<bool()> isCurrent) {
  return scope_.run(read(std::move(cursor), std::move(isCurrent)),
                    std::make_exception_ptr(FolderConfirmationFailure::contextChanged()));
}

Task<nlohmann::json> FolderCatalog::read(std::optional<std::string> cursor,
                                         std::function<bool()> isCurrent) {
  // These checks come before beginRead(), so a refused call takes no ticket and leaves a read
  // already under way valid. An empty isCurrent counts as not current, since calling an empty
  // std::function would throw std::bad_function_call.
  if (!host_.mayLeave() || host_.loading() || !isCurrent || !isCurrent()) {
    throw FolderConfirmationFailure::contextChanged();
  }
  // Ticket and epoch are noted before the wait, so that the reply can be held against the pane as
  // it was when the read began.
  const std::int64_t ticket = host_.beginRead();
  const std::int64_t owner = host_.epoch();
  FolderPaneRequest request{"/v1/containers",
                            "GET",
                            std::nullopt,
                            std::nullopt,
                            {{"workspace_id", environment_.workspace}, {"limit", "100"}}};
  if (cursor) request.query.emplace_back("cursor", *cursor);
  const json reply = co_await environment_.managedCall(std::move(request));
  // The pane is asked before the caller: if both moved on during the wait, the failure is
  // contextChanged.
  if (!host_.stillReading(owner, ticket)) throw FolderConfirmationFailure::contextChanged();
  if (!isCurrent()) throw FolderConfirmationFailure::responseInvalid();
  FolderListPage page =
      host_.readPage(reply, std::make_exception_ptr(FolderConfirmationFailure::responseInvalid()));
  co_return json{{"epoch", owner},
                 {"ticket", ticket},
                 {"rows", page.records},
                 {"projected", page.rows},
                 {"cursor", folderpane::optionalText(cursor)},
                 {"next", folderpane::optionalText(page.next)}};
}

void FolderCatalog::commit(const json& receipt, const std::function<bool()>& isCurrent) {
  // A missing or out-of-range number gives an empty optional, which equals no host value, so the
  // receipt is refused below. With newestRead() at 13, a receipt with ticket 12 is refused too.
  const std::optional<std::int64_t> epoch = integer(member(receipt, "epoch"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> ticket = integer(member(receipt, "ticket"), 0, kMaxSafeInteger);
  if (!host_.mayLeave() || !isCurrent || !isCurrent() || epoch != host_.epoch() ||
      ticket != host_.newestRead()) {
    throw FolderConfirmationFailure::contextChanged();
  }
  // Both arrays must be in the receipt, because operator[] on a const json needs an existing key.
  FolderListPage page{receipt["rows"].get<std::vector<json>>(),
                      receipt["projected"].get<std::vector<json>>(), text(receipt, "next")};
  host_.showList(std::move(page), text(receipt, "cursor"));
}

}  // namespace norvale
