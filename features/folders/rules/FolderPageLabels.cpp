#include "features/folders/rules/FolderPageLabels.h"

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/async/CancellationError.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderPageLabelsHost.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::text;

FolderPageLabels::FolderPageLabels(ContainerProjection projection, FolderPageLabelsHost& host,
                                   TaskScope& scope)
    : projection_(projection), host_(host), scope_(scope) {}

void FolderPageLabels::resolve(std::vector<json> records, std::int64_t ticket, std::int64_t owner) {
  scope_.spawn(run(std::move(records), ticket, owner));
}

Task<void> FolderPageLabels::run(std::vector<json> records, std::int64_t ticket,
                                 std::int64_t owner) {
  const auto going = [&] { return host_.active() && host_.stillReading(owner, ticket); };
  std::map<std::string, json> known;
  // Rows whose ancestors were read already are labelled at once: the page
  // gets them in one publication, made before the next read waits and at
  // the end, instead of one whole shell publication per row. A pass made
  // stale leaves its rows to the read that replaced it, which publishes.
  bool unpublished = false;
  const auto flush = [&] {
    if (!unpublished) return;
    unpublished = false;
    host_.publish();
  };
  const auto ancestorsKnown = [&](const json& record) {
    const std::optional<std::string> parent = text(record, "parent_id");
    const std::optional<std::string> space = text(record, "space_id");
    return (!parent || known.contains(*parent)) && (!space || known.contains(*space));
  };
  for (const json& record : records) {
    if (text(record, "kind") != "FOLDER") continue;
    if (!going()) co_return;
    const std::optional<std::string> id = text(record, "id");
    if (id == host_.openFolder()) continue;
    if (!ancestorsKnown(record)) flush();
    std::exception_ptr failure;
    try {
      std::vector<json> path = co_await host_.readPath(record, owner, ticket, &known);
      if (!going()) co_return;
      std::optional<std::string> label;
      if (path.size() >= 2) label = host_.pathLabel(path[path.size() - 2]);
      if (json* listed = host_.listedRow(id)) {
        *listed = FolderHTTP::item(record, projection_, label, false);
      }
      unpublished = true;
      continue;
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!going()) co_return;
    if (json* listed = host_.listedRow(id)) {
      try {
        *listed = FolderHTTP::item(record, projection_, std::nullopt, false);
      } catch (const FolderConfirmationFailure&) {
        // The row stays as it was: it was built from the same record once.
      }
    }
    host_.showMessage(FolderFailureText::failure(failure, "フォルダの階層名の取得"));
    unpublished = true;
  }
  flush();
}

}  // namespace norvale
