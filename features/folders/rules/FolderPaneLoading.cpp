// Reading the folder list page by page and the open folder's notes.

#include <cstdio>
#include <ctime>

#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "base/text/KnownTimeZone.h"
#include "base/text/UnicodeText.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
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
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(*date);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(milliseconds);
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm parts{};
  if (gmtime_r(&time, &parts) == nullptr) return nullptr;
  char buffer[40];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                    parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                    parts.tm_min, parts.tm_sec, static_cast<int>((milliseconds - seconds).count()));
  if (length != 24) return nullptr;  // a year outside 0000 ... 9999
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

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
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!applies()) co_return;
  if (failure) {
    log::caught(log::Domain::folders, "the folder list was not read", failure);
    pane_.loading = false;
    pane_.message = FolderFailureText::failure(failure, "フォルダ一覧の取得");
    publish();
    co_return;
  }
  if (direction == "NEXT") {
    folderpane::pushHistory(list_.history, list_.cursor, kHistoryLimit);
  } else if (direction == "PREVIOUS" && !list_.history.empty()) {
    list_.history.pop_back();
  }
  list_.cursor = cursor;
  list_.next = page.next;
  list_.items = std::move(page.rows);
  list_.pageRaw = page.records;
  list_.catalogPartial = list_.next.has_value() || !list_.history.empty();
  if (open_.row) {
    if (json* listed = folderpane::rowWithID(list_.items, text(*open_.row, "id"))) {
      *listed = *open_.row;
    }
  }
  if (!supportsHierarchy(setup_.projection) && open_.id &&
      folderpane::rowWithID(list_.items, open_.id) == nullptr) {
    open_.id.reset();
    notes_.notes.clear();
    notes_.next.reset();
  }
  pane_.loading = false;
  publish();
  if (supportsHierarchy(setup_.projection)) resolvePageLabels(page.records, ticket, owner);
}

void FolderPaneCoordinator::loadNotes(bool more, std::optional<std::string> requested,
                                      std::optional<std::string> direction) {
  if (!open_.id) return;
  const std::int64_t generation = ++generations_.note;
  const std::int64_t owner = pane_.epoch;
  const std::string folder = *open_.id;
  notes_.loading = true;
  publish();
  notifyChatContext();
  std::optional<std::string> sent;
  if (setup_.membershipMode == FolderMembershipMode::descendants) {
    sent = std::move(requested);
  } else if (more) {
    sent = notes_.next;
  }
  scope_.spawn(
      runNotesLoad(more, std::move(sent), std::move(direction), owner, generation, folder));
}

Task<void> FolderPaneCoordinator::runNotesLoad(bool more, std::optional<std::string> sent,
                                               std::optional<std::string> direction,
                                               std::int64_t owner, std::int64_t generation,
                                               std::string folder) {
  const auto applies = [&] {
    return active() && pane_.epoch == owner && generations_.note == generation &&
           open_.id == folder;
  };
  const bool descendants = setup_.membershipMode == FolderMembershipMode::descendants;
  Request request{"/v1/meetings",
                  "GET",
                  std::nullopt,
                  std::nullopt,
                  {{"workspace_id", setup_.workspace},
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
    const json reply = co_await setup_.call(std::move(request));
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
      std::vector<json> combined = more ? notes_.notes : std::vector<json>{};
      combined.insert(combined.end(), rows.begin(), rows.end());
      if (combined.size() > 1000) throw HTTPFailure(413);
      std::set<std::string> kept;
      rows.clear();
      for (json& row : combined) {
        if (kept.insert(row["id"].get<std::string>()).second) rows.push_back(std::move(row));
      }
    }
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!applies()) co_return;
  if (failure) {
    log::caught(log::Domain::folders, "the folder's notes were not read", failure);
    notes_.loading = false;
    pane_.message = FolderFailureText::failure(failure, "フォルダ内のノートの取得");
    publish();
    notifyChatContext();
    co_return;
  }
  if (descendants) {
    if (!more) {
      notes_.history.clear();
      notes_.nonFirst = false;
    }
    if (direction == "NEXT") {
      folderpane::pushHistory(notes_.history, notes_.cursor, kHistoryLimit);
      notes_.nonFirst = true;
    } else if (direction == "PREVIOUS" && !notes_.history.empty()) {
      notes_.history.pop_back();
      notes_.nonFirst = sent.has_value();
    }
    notes_.cursor = sent;
    if (!sent) notes_.chatHasNotes = !rows.empty() || next.has_value();
  }
  notes_.notes = std::move(rows);
  notes_.next = next;
  notes_.loading = false;
  publish();
  notifyChatContext();
}

void FolderPaneCoordinator::pageNotes(std::string_view direction) {
  if (direction == "NEXT") {
    if (notes_.next) loadNotes(true, notes_.next, "NEXT");
  } else if (direction == "PREVIOUS") {
    if (!notes_.history.empty()) loadNotes(true, notes_.history.back(), "PREVIOUS");
  } else if (direction == "FIRST") {
    if (notes_.nonFirst) loadNotes(false, std::nullopt, std::nullopt);
  }
}

nlohmann::json FolderPaneCoordinator::noteRow(const json& note, std::set<std::string>& seen) const {
  const auto at = [&](std::string_view key) { return member(note, key); };
  const auto refuse = [] { throw HTTPFailure(0); };
  if (!BridgeValues::uuid(at("id")) || !seen.insert(note["id"].get<std::string>()).second) refuse();
  if (!BridgeValues::text(at("title"), 1000, true) || text(note, "lifecycle") != "ACTIVE" ||
      !BridgeValues::boolean(at("can_manage"))) {
    refuse();
  }
  bool direct = true;
  if (setup_.membershipMode == FolderMembershipMode::descendants) {
    const json* folders = at("folder_ids");
    if (folders == nullptr || !folders->is_array() || folders->size() > 1000) refuse();
    std::set<std::string> distinct;
    for (const json& id : *folders) {
      if (!BridgeValues::uuid(&id) || !distinct.insert(id.get<std::string>()).second) refuse();
    }
    direct = open_.id && distinct.contains(*open_.id);
  }
  std::string zone = text(note, "timezone").value_or("");
  const std::optional<std::size_t> zoneLength = unicodeScalarCount(zone);
  if (!zoneLength || *zoneLength >= 101 || !knownTimeZone(zone)) zone = "Asia/Tokyo";
  std::string author;
  if (const json* value = at("author"); value != nullptr && value->is_object()) {
    if (text(*value, "user_id") == setup_.actor) {
      author = "自分";
    } else {
      author = scalarPrefix(text(*value, "display_name").value_or(""), 200);
      const json authorValue = author;
      if (!BridgeValues::text(&authorValue, 200, true)) author.clear();
    }
  }
  const json* folder = currentItem();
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
