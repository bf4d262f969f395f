/*
 * Reads the open folder's notes, checks them and turns them into rows for the pane. load() takes a
 * new generation and spawns read(), which builds rows through noteRow() and installs them only if
 * the generation, the pane's epoch and the open folder are still those it started with. page()
 * turns a direction into a load() with the matching cursor. In descendants mode a page replaces
 * the rows and history_ holds the cursors for going back; otherwise the rows accumulate and
 * history_ is not used. A failed read leaves rows and paging as they were.
 */
#include "features/folders/rules/FolderOpenNotes.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "base/text/KnownTimeZone.h"
#include "base/text/UnicodeText.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderOpenNotesHost.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

using folderpane::text;

namespace {

constexpr std::size_t kHistoryLimit = 100;

// A date the calendar reader accepts, written back in UTC with milliseconds;
// null for anything else.
nlohmann::json noteTimestamp(const nlohmann::json* value) {
  if (value == nullptr) return nullptr;
  const std::optional<BridgeValues::Date> date = BridgeValues::date(*value);
  if (!date) return nullptr;
  // Floored, not truncated, so that times before 1970 keep a millisecond part from 0 to 999: -1500
  // ms becomes -2 s and 500 ms, where truncation would give -1 s and -500 ms.
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(*date);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(milliseconds);
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm parts{};
  if (gmtime_r(&time, &parts) == nullptr) return nullptr;
  char buffer[40];
  // 2026-12-30T00:15:00.500Z is 24 characters. The year 10000 makes 25, which still fits the
  // buffer and is then turned down by its length.
  const int length =
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                    parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                    parts.tm_min, parts.tm_sec, static_cast<int>((milliseconds - seconds).count()));
  if (length != 24) return nullptr;  // a year outside 0000 ... 9999
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

FolderOpenNotes::FolderOpenNotes(Environment environment, FolderOpenNotesHost& host,
                                 TaskScope& scope)
    : workspace_(std::move(environment.workspace)),
      actor_(std::move(environment.actor)),
      membershipMode_(environment.membershipMode),
      call_(std::move(environment.call)),
      host_(host),
      scope_(scope) {}

void FolderOpenNotes::reset() {
  notes_.clear();
  next_.reset();
  cursor_.reset();
  history_.clear();
  nonFirst_ = false;
  chatHasNotes_.reset();
  ++generation_;
}

// Clears loading_ here because the overtaken read can't: it leaves at its applies() check without
// touching a field.
void FolderOpenNotes::stop() {
  ++generation_;
  loading_ = false;
}

// The generation stays, so a read under way may still fill the list. With next_ gone NEXT does
// nothing until then, while PREVIOUS still works from history_.
void FolderOpenNotes::clearPage() {
  notes_.clear();
  next_.reset();
}

void FolderOpenNotes::drop() {
  ++generation_;
  notes_.clear();
}

// The pointer is into notes_ and lasts only until the rows are next replaced or cleared.
const nlohmann::json* FolderOpenNotes::row(const std::optional<std::string>& id) const {
  return folderpane::rowWithID(notes_, id);
}

// The two answers can differ: going back to a page that has a cursor of its own leaves nonFirst_
// true even when that emptied history_.
nlohmann::json FolderOpenNotes::paging() const {
  return {{"hasPrevious", !history_.empty()}, {"canReturnToFirst", nonFirst_}};
}

void FolderOpenNotes::load(bool more, std::optional<std::string> requested,
                           std::optional<std::string> direction) {
  const std::optional<std::string> folder = host_.openFolder();
  if (!folder) return;
  // From here on any earlier read is stale, whatever it brings back.
  const std::int64_t generation = ++generation_;
  const std::int64_t owner = host_.epoch();
  loading_ = true;
  host_.publish();
  std::optional<std::string> sent;
  // With paging the caller names the page, and `more` only tells read() whether to keep the
  // history. Without it `requested` is ignored and the read goes on from next_.
  if (membershipMode_ == FolderMembershipMode::descendants) {
    sent = std::move(requested);
  } else if (more) {
    sent = next_;
  }
  scope_.spawn(read(more, std::move(sent), std::move(direction), owner, generation, *folder));
}

// The parameters are taken by value because the coroutine outlives the load() call that spawned
// it.
Task<void> FolderOpenNotes::read(bool more, std::optional<std::string> sent,
                                 std::optional<std::string> direction, std::int64_t owner,
                                 std::int64_t generation, std::string folder) {
  const auto applies = [&] {
    return host_.active() && host_.epoch() == owner && generation_ == generation &&
           host_.openFolder() == folder;
  };
  const bool descendants = membershipMode_ == FolderMembershipMode::descendants;
  FolderPaneRequest request{"/v1/meetings",
                            "GET",
                            std::nullopt,
                            std::nullopt,
                            {{"workspace_id", workspace_},
                             {"view", "ALL"},
                             {"scope_kind", "FOLDER"},
                             {"scope_id", folder},
                             {"limit", "50"}}};
  if (descendants) request.query.emplace_back("folder_membership", "DESCENDANTS");
  if (sent) request.query.emplace_back("cursor", *sent);
  std::vector<json> rows;
  std::optional<std::string> next;
  std::exception_ptr failure;
  try {
    const json reply = co_await call_(std::move(request));
    // The pane may have moved on during the wait. Nothing suspends after this check, so the folder
    // noteRow() asks the host for is the one this read was made for.
    if (!applies()) co_return;
    const json* items = member(reply, "items");
    if (items == nullptr || !items->is_array() || items->size() > 50) throw HTTPFailure(0);
    std::set<std::string> seen;
    for (const json& note : *items) {
      if (!note.is_object()) throw HTTPFailure(0);
      rows.push_back(noteRow(note, seen));
    }
    next = FolderHTTP::cursor(member(reply, "next_cursor"));
    if (!descendants) {
      // Copied, not moved, since the size check below can throw and the shown rows must survive
      // that.
      std::vector<json> combined = more ? notes_ : std::vector<json>{};
      combined.insert(combined.end(), rows.begin(), rows.end());
      // Counted before duplicates are dropped: 953 rows and a page of 50 make 1003 and are
      // refused, even if some of them repeat.
      if (combined.size() > 1000) throw HTTPFailure(413);
      std::set<std::string> kept;
      rows.clear();
      for (json& row : combined) {
        // The first copy of a note wins, so a row already shown keeps its place: 1, 2 followed by
        // 2, 3 gives 1, 2, 3.
        if (kept.insert(row["id"].get<std::string>()).second) rows.push_back(std::move(row));
      }
    }
  } catch (const CancellationError&) {
    // Cancellation is not a failure to show, so it passes through with no message.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Asked again because a call that threw skipped the first check: a stale read must not report
  // its failure either.
  if (!applies()) co_return;
  if (failure) {
    log::caught(log::Domain::folders, "the folder's notes were not read", failure);
    loading_ = false;
    host_.showFailure(FolderFailureText::failure(failure, "フォルダ内のノートの取得"));
    host_.publish();
    co_return;
  }
  if (descendants) {
    if (!more) {
      history_.clear();
      nonFirst_ = false;
    }
    // Moved only once the reply is accepted, so a failed turn leaves the history matching the rows
    // shown. NEXT stores the cursor of the page being left, empty for the first: after c1 and c2
    // the history is [none, c1]. PREVIOUS then reads c1 and pops to [none]; once more reads the
    // first page and empties it.
    if (direction == "NEXT") {
      folderpane::pushHistory(history_, cursor_, kHistoryLimit);
      nonFirst_ = true;
    } else if (direction == "PREVIOUS" && !history_.empty()) {
      history_.pop_back();
      nonFirst_ = sent.has_value();
    }
    cursor_ = sent;
    // Only the first page can tell: an empty later page says nothing of the earlier ones. An empty
    // first page with a cursor after it counts as having notes.
    if (!sent) chatHasNotes_ = !rows.empty() || next.has_value();
  }
  notes_ = std::move(rows);
  next_ = next;
  loading_ = false;
  host_.publish();
}

void FolderOpenNotes::page(std::string_view direction) {
  if (direction == "NEXT") {
    if (next_) load(true, next_, "NEXT");
  } else if (direction == "PREVIOUS") {
    // The entry stays in history_ until read() has the page. An empty cursor in it stands for the
    // first page.
    if (!history_.empty()) load(true, history_.back(), "PREVIOUS");
  } else if (direction == "FIRST") {
    if (nonFirst_) load(false, std::nullopt, std::nullopt);
  }
}

nlohmann::json FolderOpenNotes::noteRow(const json& note, std::set<std::string>& seen) const {
  const auto at = [&](std::string_view key) { return member(note, key); };
  const auto refuse = [] { throw HTTPFailure(0); };
  // The id check must come first: indexing a const object by a key it lacks is undefined, and `||`
  // stops before that.
  if (!BridgeValues::uuid(at("id")) || !seen.insert(note["id"].get<std::string>()).second) refuse();
  if (!BridgeValues::text(at("title"), 1000, true) || text(note, "lifecycle") != "ACTIVE" ||
      !BridgeValues::boolean(at("can_manage"))) {
    refuse();
  }
  bool direct = true;
  if (membershipMode_ == FolderMembershipMode::descendants) {
    const json* folders = at("folder_ids");
    if (folders == nullptr || !folders->is_array() || folders->size() > 1000) refuse();
    std::set<std::string> distinct;
    for (const json& id : *folders) {
      if (!BridgeValues::uuid(&id) || !distinct.insert(id.get<std::string>()).second) refuse();
    }
    // A note listed only through a subfolder is not in the open folder itself, so it can't be
    // removed from it, even by someone who manages the note.
    const std::optional<std::string> open = host_.openFolder();
    direct = open && distinct.contains(*open);
  }
  // From here on bad values are replaced instead of failing the page: an unknown or overlong zone
  // becomes Asia/Tokyo, an unusable author an empty string.
  std::string zone = text(note, "timezone").value_or("");
  const std::optional<std::size_t> zoneLength = unicodeScalarCount(zone);
  if (!zoneLength || *zoneLength >= 101 || !knownTimeZone(zone)) zone = "Asia/Tokyo";
  std::string author;
  if (const json* value = at("author"); value != nullptr && value->is_object()) {
    if (text(*value, "user_id") == actor_) {
      author = "自分";
    } else {
      author = scalarPrefix(text(*value, "display_name").value_or(""), 200);
      const json authorValue = author;
      if (!BridgeValues::text(&authorValue, 200, true)) author.clear();
    }
  }
  const json* folder = host_.openFolderRow();
  const bool canRemove =
      direct && ((folder != nullptr && folderpane::isTrueAt(*folder, "canRemove")) ||
                 note["can_manage"].get<bool>());
  return {{"id", note["id"]},
          {"title", note["title"]},
          {"canRemove", canRemove},
          {"details",
           {{"occurredAt", noteTimestamp(at("occurred_at"))},
            {"createdAt", noteTimestamp(at("created_at"))},
            {"timezone", zone},
            {"author", author}}}};
}

}  // namespace norvale
