/*
 * Searches page by page for notes to add to a folder and keeps the user's ticks on the page shown.
 * Every read goes through load(), which takes a new generation, clears the ticks and spawns
 * read(); read() replaces the rows and cursors only once the whole reply is checked and still
 * current. clear(), stop(), close(), drop() and added() do not publish, so their caller has to.
 */
#include "features/folders/rules/FolderNoteCandidates.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderNoteCandidatesHost.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

using folderpane::text;

namespace {

// The pages a search keeps to go back through.
constexpr std::size_t kMostPagesBack = 48;

}  // namespace

FolderNoteCandidates::FolderNoteCandidates(Environment environment, FolderNoteCandidatesHost& host,
                                           TaskScope& scope)
    : workspace_(std::move(environment.workspace)),
      call_(std::move(environment.call)),
      host_(host),
      scope_(scope) {}

void FolderNoteCandidates::clear() {
  query_.clear();
  rows_.clear();
  selected_.clear();
  history_.clear();
  cursor_.reset();
  next_.reset();
}

// The earlier rows stay listed until the new reply replaces them.
void FolderNoteCandidates::search(std::string query) {
  query_ = std::move(query);
  history_.clear();
  cursor_.reset();
  next_.reset();
  selected_.clear();
  load(std::nullopt, std::nullopt);
}

void FolderNoteCandidates::tick(const std::string& id, bool ticked) {
  if (loading_) return;
  const json* row = folderpane::rowWithID(rows_, id);
  // The member is looked up first because operator[] on a const json object is undefined for a
  // missing key.
  if (row == nullptr || member(*row, "isMember") == nullptr || (*row)["isMember"] != false) {
    return;
  }
  if (ticked) {
    // A repeated tick adds nothing, so each id is held once, in the order ticked.
    if (std::find(selected_.begin(), selected_.end(), id) == selected_.end()) {
      selected_.push_back(id);
    }
  } else {
    std::erase(selected_, id);
  }
  host_.publish();
}

void FolderNoteCandidates::tickPage(bool ticked) {
  if (loading_) return;
  selected_.clear();
  if (ticked) {
    for (const json& row : rows_) {
      const json* isMember = member(row, "isMember");
      std::optional<std::string> rowID = text(row, "id");
      if (rowID && isMember != nullptr && isMember->is_boolean() && !isMember->get<bool>()) {
        selected_.push_back(*rowID);
      }
    }
  }
  host_.publish();
}

void FolderNoteCandidates::page(std::string_view direction) {
  if (loading_) return;
  if (direction == "NEXT") {
    // With 48 pages behind, one more step is allowed and makes 49; from there NEXT does nothing.
    if (next_ && history_.size() <= kMostPagesBack) load(next_, "NEXT");
  } else if (!history_.empty()) {
    load(history_.back(), "PREVIOUS");
  }
}

void FolderNoteCandidates::stop() {
  // Makes started() false in the read under way. That read then returns without touching any
  // state, so loading_ has to be ended here.
  ++generation_;
  loading_ = false;
}

void FolderNoteCandidates::close() {
  rows_.clear();
  selected_.clear();
  stop();
  message_.clear();
  query_.clear();
}

void FolderNoteCandidates::drop() {
  ++generation_;
  rows_.clear();
  selected_.clear();
}

void FolderNoteCandidates::added(const std::string& meeting) {
  std::erase(selected_, meeting);
  if (json* row = folderpane::rowWithID(rows_, meeting)) (*row)["isMember"] = true;
}

FolderNoteCandidates::json FolderNoteCandidates::snapshot(bool on) const {
  return {{"query", on ? query_ : ""},
          {"items", on ? json(rows_) : json::array()},
          {"loading", on && loading_},
          {"hasNext", on && next_.has_value()},
          {"hasPrevious", on && !history_.empty()},
          {"message", on ? message_ : ""}};
}

void FolderNoteCandidates::load(std::optional<std::string> cursor,
                                std::optional<std::string> direction) {
  const std::optional<std::string> folder = host_.dialogFolder();
  // Returns before the generation moves, so a read under way is not dropped by a load that cannot
  // begin.
  if (!folder || !host_.addingNotes()) return;
  const std::int64_t generation = ++generation_;
  loading_ = true;
  message_.clear();
  selected_.clear();
  host_.publish();
  scope_.spawn(read(std::move(cursor), std::move(direction), host_.epoch(), generation, *folder));
}

Task<void> FolderNoteCandidates::read(std::optional<std::string> cursor,
                                      std::optional<std::string> direction, std::int64_t owner,
                                      std::int64_t generation, std::string folder) {
  // Checked again after the await, since the pane, the dialog or the search may have changed
  // meanwhile. `folder` is taken by value so that it lives in the coroutine's frame.
  const auto started = [&] {
    return host_.active() && host_.epoch() == owner && generation_ == generation &&
           host_.dialogFolder() == folder;
  };
  FolderPaneRequest request{"/v1/containers/" + folder + "/meeting-candidates",
                            "GET",
                            std::nullopt,
                            std::nullopt,
                            {{"workspace_id", workspace_}, {"query", query_}, {"limit", "50"}}};
  if (cursor) request.query.emplace_back("cursor", *cursor);
  std::vector<json> rows;
  std::optional<std::string> next;
  std::exception_ptr failure;
  try {
    const json reply = co_await call_(std::move(request));
    if (!started() || !host_.addingNotes()) co_return;
    if (!keys(reply, {"items", "next_cursor"}) || !reply["items"].is_array() ||
        reply["items"].size() > 50) {
      throw HTTPFailure(0);
    }
    // A repeated id fails the whole page, as ticks and added() find a row by its id alone.
    std::set<std::string> seen;
    for (const json& record : reply["items"]) {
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
    // Passed on, so that a cancelled read is not shown as a failed search.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!started()) co_return;
  // The rows, cursor and history stay as they were, so the same step can be tried again; the ticks
  // are already gone.
  if (failure) {
    loading_ = false;
    message_ = FolderFailureText::failure(failure, "追加できるノートの検索");
    host_.publish();
    co_return;
  }
  // The history moves only once a page has arrived. Going from the first page to "a" and then "b"
  // leaves [none, "a"] with cursor_ at "b"; PREVIOUS reads "a" and leaves [none], whose empty
  // entry stands for the first page.
  if (direction == "NEXT") {
    history_.push_back(cursor_);
  } else if (direction == "PREVIOUS" && !history_.empty()) {
    history_.pop_back();
  }
  cursor_ = cursor;
  next_ = next;
  rows_ = std::move(rows);
  loading_ = false;
  host_.publish();
}

}  // namespace norvale
