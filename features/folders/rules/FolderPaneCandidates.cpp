// Reading the notes the add-notes dialog offers, page by page.

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

// Starts a search for one page of notes; without an open ADD dialog it changes nothing and sends
// nothing.
void FolderPaneCoordinator::loadCandidates(std::optional<std::string> cursor,
                                           std::optional<std::string> direction) {
  if (!editor_.modalID || editor_.modal != "ADD") return;
  // A new number makes any search still under way stale, so a slow older reply cannot replace the
  // newer one.
  const std::int64_t generation = ++generations_.candidate;
  candidates_.loading = true;
  candidates_.message.clear();
  // Choices are dropped on each load, so they do not carry over between pages.
  candidates_.selected.clear();
  publish();
  scope_.spawn(runCandidates(std::move(cursor), std::move(direction), pane_.epoch, generation,
                             *editor_.modalID));
}

Task<void> FolderPaneCoordinator::runCandidates(std::optional<std::string> cursor,
                                                std::optional<std::string> direction,
                                                std::int64_t owner, std::int64_t generation,
                                                std::string folder) {
  // Compares the values captured at the start with the present ones, and must be asked again after
  // the wait.
  const auto started = [&] {
    return active() && pane_.epoch == owner && generations_.candidate == generation &&
           editor_.modalID == folder;
  };
  Request request{
      "/v1/containers/" + folder + "/meeting-candidates",
      "GET",
      std::nullopt,
      std::nullopt,
      {{"workspace_id", setup_.workspace}, {"query", candidates_.query}, {"limit", "50"}}};
  if (cursor) request.query.emplace_back("cursor", *cursor);
  std::vector<json> rows;
  std::optional<std::string> next;
  std::exception_ptr failure;
  try {
    const json reply = co_await setup_.call(std::move(request));
    if (!started() || editor_.modal != "ADD") co_return;
    // A page larger than the requested limit of 50 is refused.
    if (!keys(reply, {"items", "next_cursor"}) || !reply["items"].is_array() ||
        reply["items"].size() > 50) {
      throw HTTPFailure(0);
    }
    std::set<std::string> seen;
    for (const json& record : reply["items"]) {
      // One malformed or repeated id fails the whole page. The uuid check comes before the id is
      // read as a string.
      if (!keys(record, {"id", "label", "is_member"}) ||
          !BridgeValues::uuid(member(record, "id")) ||
          !seen.insert(record["id"].get<std::string>()).second ||
          !BridgeValues::text(member(record, "label"), 1000, true) ||
          !BridgeValues::boolean(member(record, "is_member"))) {
        throw HTTPFailure(0);
      }
      rows.push_back(
          {{"id", record["id"]}, {"label", record["label"]}, {"isMember", record["is_member"]}});
    }
    next = FolderHTTP::cursor(member(reply, "next_cursor"));
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // Kept for later, so that a stale search's failure is not shown.
    failure = std::current_exception();
  }
  if (!started()) co_return;
  if (failure) {
    // Rows, cursor and history keep the values of the last good page.
    candidates_.loading = false;
    candidates_.message = FolderFailureText::failure(failure, "追加できるノートの検索");
    publish();
    co_return;
  }
  // history holds the cursors of the pages before the shown one. From the first page, NEXT to A
  // gives [none], NEXT to B gives [none, A], and PREVIOUS to A gives [none] again. The push must
  // come before the cursor is overwritten below.
  if (direction == "NEXT") {
    candidates_.history.push_back(candidates_.cursor);
  } else if (direction == "PREVIOUS" && !candidates_.history.empty()) {
    candidates_.history.pop_back();
  }
  candidates_.cursor = cursor;
  candidates_.next = next;
  candidates_.rows = std::move(rows);
  candidates_.loading = false;
  publish();
}

}  // namespace norvale
