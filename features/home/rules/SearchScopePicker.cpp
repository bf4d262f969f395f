/*
 * Runs the folder panel as a small state machine whose visible state is one JSON snapshot,
 * announced through onChange. Opening, searching and paging all lead to request, which marks the
 * snapshot as loading and spawns load. load fetches one page, has readReply check it, and
 * publishes either READY with new tokens or ERROR. A generation counter, raised by each request,
 * close and clear, ties a reply to the request that asked for it, so a late reply is dropped.
 */
#include "features/home/rules/SearchScopePicker.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/async/CancellationError.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "base/text/UnicodeText.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// A checked folder that has no token yet; its id stays out of the snapshot.
struct Candidate {
  std::string id;
  std::string label;
};

// Takes the reply whole or not at all: one bad item, a repeated id or an empty cursor gives
// nullopt, which load turns into ERROR. A null next_cursor is valid and marks the last page.
std::optional<std::pair<std::vector<Candidate>, std::optional<std::string>>> readReply(
    const json& reply) {
  // Must come first, because the member results below are dereferenced without a null test.
  if (!keys(reply, {"items", "next_cursor"})) return std::nullopt;
  const json& items = *member(reply, "items");
  const json& next = *member(reply, "next_cursor");
  // The same 50 that load sends as its limit.
  if (!items.is_array() || items.size() > 50) return std::nullopt;
  std::optional<std::string> cursor;
  if (next.is_string()) {
    const std::string& text = next.get_ref<const std::string&>();
    if (text.empty() || text.size() > 4096) return std::nullopt;
    cursor = text;
  } else if (!next.is_null()) {
    return std::nullopt;
  }
  std::set<std::string, std::less<>> seen;
  std::vector<Candidate> candidates;
  for (const json& item : items) {
    if (!keys(item, {"kind", "id", "label", "secondary_text"}) ||
        *member(item, "kind") != "FOLDER" || !BridgeValues::uuid(member(item, "id")) ||
        *member(item, "secondary_text") != "フォルダ" || !member(item, "label")->is_string() ||
        !SearchFolderScope::validLabel(member(item, "label")->get_ref<const std::string&>()))
      return std::nullopt;
    const std::string& id = member(item, "id")->get_ref<const std::string&>();
    if (!seen.insert(id).second) return std::nullopt;
    candidates.push_back({id, member(item, "label")->get<std::string>()});
  }
  return std::make_pair(std::move(candidates), std::move(cursor));
}

// load also passes a null error, when a reply arrived but readReply refused it; that case ends in
// the last, general message.
std::string scopeFailureMessage(const std::exception_ptr& error) {
  const std::optional<std::int64_t> status = HTTPFailure::statusOf(error);
  if (status == 413) return "フォルダの件数が対応上限を超えています。現在は候補を取得できません。";
  if (status == 429) return "検索が混み合っています。少し待って再試行してください。";
  return "フォルダを確認できませんでした。もう一度お試しください。";
}

}  // namespace

SearchScopePicker::SearchScopePicker(Executor& executor, std::string workspace,
                                     std::function<bool()> canAct, Call call)
    : snapshot_(std::make_unique<json>(empty())),
      workspace_(std::move(workspace)),
      canAct_(std::move(canAct)),
      call_(std::move(call)),
      scope_(executor) {}

SearchScopePicker::~SearchScopePicker() = default;

json SearchScopePicker::empty() {
  return {{"open", false},    {"query", ""},          {"loading", false},
          {"status", "IDLE"}, {"message", ""},        {"items", json::array()},
          {"hasNext", false}, {"hasPrevious", false}, {"page", 1}};
}

bool SearchScopePicker::acting() const {
  return alive_ && canAct_();
}

bool SearchScopePicker::current(std::int64_t generation) const {
  return acting() && generation == generation_ && (*snapshot_)["open"] == true;
}

// cursors_[i] is the cursor that fetches page i, counted from 0. The first page has none, so the
// list starts with a single nullopt.
void SearchScopePicker::resetPaging() {
  items_.clear();
  cursors_.assign(1, std::nullopt);
  index_ = 0;
  next_.reset();
}

void SearchScopePicker::changed() {
  // Calls a copy, since the handler may replace or clear onChange (invalidate does) while it is
  // still running.
  if (std::function<void()> copy = onChange) copy();
}

void SearchScopePicker::close() {
  ++generation_;
  task_.cancel();
  task_ = {};
  resetPaging();
  *snapshot_ = empty();
  changed();
}

void SearchScopePicker::invalidate() {
  // Cleared before close, so the final reset is not announced. alive_ is not set back to true, so
  // a later open stops at acting.
  onChange = nullptr;
  alive_ = false;
  close();
}

void SearchScopePicker::open() {
  if (!acting()) return;
  // Drops the old results and paging first. A listener therefore sees the closed snapshot, then
  // the loading one from search.
  close();
  (*snapshot_)["open"] = true;
  search("");
}

void SearchScopePicker::clearResults() {
  if (!acting() || (*snapshot_)["open"] != true) return;
  // Makes a load still under way fail its current check, so it cannot write over the cleared
  // panel.
  ++generation_;
  task_.cancel();
  task_ = {};
  resetPaging();
  *snapshot_ = empty();
  (*snapshot_)["open"] = true;
  changed();
}

void SearchScopePicker::search(std::string_view query) {
  if (!acting() || (*snapshot_)["open"] != true) return;
  const auto scalars = unicodeScalarCount(query);
  // A query that yields no count is ignored just like one that is too long; the snapshot and a
  // running request stay as they are.
  if (!scalars || *scalars > 200 || query.find('\0') != std::string_view::npos) return;
  ++generation_;
  task_.cancel();
  resetPaging();
  (*snapshot_)["query"] = std::string(query);
  request(std::string(query), 0, std::nullopt);
}

void SearchScopePicker::page(std::string_view direction) {
  // loading is tested besides status because request leaves READY in place while the next page is
  // fetched.
  if (!acting() || (*snapshot_)["open"] != true || (*snapshot_)["status"] != "READY" ||
      (*snapshot_)["loading"] != false || !(*snapshot_)["query"].is_string())
    return;
  const std::string query = (*snapshot_)["query"];
  if (direction == "NEXT" && next_) {
    // With index_ 1, cursors_ {null, "c1"} and next_ "c2", NEXT asks for page 2 with "c2" and
    // PREVIOUS asks for page 0 with null.
    request(query, index_ + 1, next_);
  } else if (direction == "PREVIOUS" && index_ >= 1) {
    request(query, index_ - 1, cursors_[index_ - 1]);
  }
}

std::optional<SearchFolderScope> SearchScopePicker::result(std::string_view token) const {
  if (!acting() || (*snapshot_)["open"] != true || (*snapshot_)["loading"] != false ||
      (*snapshot_)["status"] != "READY")
    return std::nullopt;
  const auto found = items_.find(token);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

// Leaves index_, cursors_ and next_ alone; load moves them only once a good reply is in.
void SearchScopePicker::request(std::string query, std::size_t target,
                                std::optional<std::string> cursor) {
  const std::int64_t generation = ++generation_;
  task_.cancel();
  // Tokens of the page being left stop resolving here, before the new page arrives.
  items_.clear();
  (*snapshot_)["items"] = json::array();
  (*snapshot_)["loading"] = true;
  (*snapshot_)["hasNext"] = false;
  (*snapshot_)["hasPrevious"] = false;
  (*snapshot_)["message"] = "フォルダを探しています…";
  changed();
  if (generation != generation_) return;  // re-entered from onChange
  task_ = scope_.spawn(load(std::move(query), target, std::move(cursor), generation));
}

Task<void> SearchScopePicker::load(std::string query, std::size_t target,
                                   std::optional<std::string> cursor, std::int64_t generation) {
  // The task may first run after a newer request or a close; nothing is sent then.
  if (!current(generation)) co_return;
  std::exception_ptr error;
  std::optional<std::pair<std::vector<Candidate>, std::optional<std::string>>> page;
  try {
    // Built before the await: GCC 12 cannot keep array temporaries alive
    // across a co_await expression.
    json body{{"workspace_id", workspace_},
              {"query", query},
              {"kinds", json::array({"FOLDER"})},
              {"cursor", cursor ? json(*cursor) : json(nullptr)},
              {"limit", 50}};
    auto request = call_("/v1/palette/query", "POST", std::move(body), std::nullopt, {});
    const json reply = co_await std::move(request);
    page = readReply(reply);
  } catch (const CancellationError&) {
    // Leaves the snapshot untouched, so a cancelled load does not show up as an error.
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  // Checked again because the picker may have been closed, searched or barred from acting during
  // the await.
  if (!current(generation)) co_return;
  if (!page) {
    log::caught(log::Domain::home, "the search scope's folders were not read", error);
    // A failure forgets all paging and shows page 1 again but keeps the query. page needs READY,
    // so only a new search or open fetches again.
    resetPaging();
    *snapshot_ = empty();
    (*snapshot_)["open"] = true;
    (*snapshot_)["query"] = query;
    (*snapshot_)["status"] = "ERROR";
    (*snapshot_)["message"] = scopeFailureMessage(error);
    changed();
    co_return;
  }
  json shown = json::array();
  items_.clear();
  for (Candidate& candidate : page->first) {
    const std::string token = crypto::UUID::random().lowercaseString();
    shown.push_back({{"id", token}, {"label", candidate.label}});
    items_.emplace(token, SearchFolderScope::folder(std::move(candidate.id), candidate.label));
  }
  next_ = page->second;
  index_ = target;
  // Going forward appends the cursor just used. Going back from page 2 to 1 cuts {null, "c1",
  // "c2"} to {null, "c1"}, while next_ again comes from the reply.
  if (target >= cursors_.size()) {
    cursors_.push_back(cursor);
  } else {
    cursors_.resize(target + 1);
  }
  // Read before shown is moved into the snapshot below.
  const bool none = shown.empty();
  *snapshot_ = {{"open", true},
                {"query", query},
                {"loading", false},
                {"status", "READY"},
                {"message", none ? "閲覧できるフォルダが見つかりません。"
                                 : "表示中のフォルダから選択してください。"},
                {"items", std::move(shown)},
                {"hasNext", next_.has_value()},
                {"hasPrevious", target >= 1},
                {"page", static_cast<std::int64_t>(target) + 1}};
  changed();
}

}  // namespace norvale
