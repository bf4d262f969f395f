/*
 * Keeps meetings and their two notes in memory and answers the HTTP routes that create, list,
 * search, rename, trash and edit them. A request passes through one shared wrapper, which finds
 * the user, takes the store's mutex, parses the body and calls an Impl method; the Answer that
 * comes back is turned into a JSON or an error reply. Impl's methods take no lock themselves, so
 * the wrapper and the public MeetingStore methods must hold the mutex before calling them. Tests
 * change the same data through MeetingStore, and a change counter tells the list route when its
 * kept results are stale. A user needs allowWorkspace before creating a meeting by request, and
 * setFolderScope must have run before a folder's list can be read.
 */
#include "service-double/MeetingRoutes.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/InternetDateTime.h"
#include "base/text/KnownTimeZone.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;

// What a handler decided, before it becomes a reply. An empty `code` means success and sends
// `body`; a non-empty one sends an error and `body` is not looked at, so a refusal needs a
// non-empty code.
struct Answer {
  int status = 200;
  json body;
  std::string code;

  static Answer ok(json body) { return {200, std::move(body), {}}; }
  static Answer refuse(int status, std::string code) { return {status, nullptr, std::move(code)}; }
};

// Parsing alone is not enough: writing the parsed value back and comparing it with the input also
// refuses any spelling that parses but is not the lower-case form. A missing or non-string value
// gives false.
bool parsesAsLowercaseUUID(const json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  const std::optional<crypto::UUID> parsed = crypto::UUID::parse(text);
  return parsed && parsed->lowercaseString() == text;
}

// The limit counts UTF-8 bytes, not characters: 2000 bytes hold 666 three-byte characters (1998
// bytes). An empty text passes, so callers that need some text test for that separately.
bool boundedText(const json* value, std::size_t maximumBytes) {
  return value != nullptr && value->is_string() &&
         value->get_ref<const std::string&>().size() <= maximumBytes;
}

using route_helpers::nowText;

// The rights an author gets over their own meeting. In the store itself only "edit_note" is
// enforced, by saveNote; the others are just reported to the client.
json fullAccess() {
  return {{"edit_note", true},       {"summary_read", true}, {"raw_read", true},
          {"transcript_read", true}, {"audio_play", true},   {"edit_transcript", true},
          {"evidence_read", true},   {"audio_export", true}};
}

// Both counters start at 0, so the first save of a fresh note must name base_revision 0 and
// base_order_version 0; anything higher is refused as being ahead of the store.
json emptyNote(const std::string& meetingID, const std::string& kind) {
  return {{"meeting_id", meetingID},
          {"kind", kind},
          {"revision", 0},
          {"order_version", 0},
          {"blocks", json::array()},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

// A block with a single unmarked inline. The keys that do not apply to a paragraph are present as
// null rather than left out.
json paragraph(const std::string& id, std::string text) {
  return {{"id", id},
          {"parent_id", nullptr},
          {"kind", "PARAGRAPH"},
          {"level", nullptr},
          {"checked", nullptr},
          {"inlines",
           json::array({{{"text", std::move(text)}, {"marks", json::array()}, {"href", nullptr}}})},
          {"image_attachment_id", nullptr}};
}

// Where a block of `blocks` is, by id.
std::optional<std::size_t> indexOf(const json& blocks, const std::string& id) {
  // A linear scan over the stored entries, each of which wraps the block with its version; the id
  // therefore sits one level down, under "block".
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i]["block"]["id"] == id) return i;
  }
  return std::nullopt;
}

}  // namespace

class MeetingStore::Impl {
 public:
  // What one user may do with one meeting. `canManage` guards the title, metadata and lifecycle;
  // the JSON object holds the finer rights and is shown to the client as it is.
  struct Rights {
    json effectiveAccess;
    bool canManage = false;
  };
  // Having an entry in `access` is what makes a meeting visible to a user, whatever rights the
  // entry holds. `denial`, when set, overrides that for everyone, the author included.
  struct Meeting {
    json record;
    std::map<std::string, json> notes;
    std::map<std::string, Rights> access;
    std::optional<std::pair<int, std::string>> denial;
  };

  // Builds a meeting with default fields and stores it; the caller must hold the mutex. An empty
  // id is replaced by a random one, while a given id is stored without a check of its form.
  std::string add(const std::string& workspace, const std::string& author, const std::string& title,
                  std::string id = {}) {
    if (id.empty()) id = crypto::UUID::random().lowercaseString();
    Meeting meeting;
    // "effective_access" and "can_manage" are only stored here to complete the record's shape;
    // viewOf replaces both for the user who asks. The version starts at 1, which is also the
    // lowest expected_version the edit requests accept.
    meeting.record = {{"id", id},
                      {"workspace_id", workspace},
                      {"version", 1},
                      {"meeting_generation", 1},
                      {"title", title},
                      {"audio_policy", "RETAIN"},
                      {"audio_policy_locked_at", nullptr},
                      {"lifecycle", "ACTIVE"},
                      {"capture_state", "IDLE"},
                      {"occurred_at", nullptr},
                      {"timezone", "Asia/Tokyo"},
                      {"participant_labels", json::array()},
                      {"author", {{"user_id", author}, {"display_name", nullptr}}},
                      {"folder_ids", json::array()},
                      {"effective_access", fullAccess()},
                      {"can_manage", true},
                      {"trashed_at", nullptr},
                      {"restore_until", nullptr},
                      {"self_attended", false},
                      {"created_at", nowText()}};
    // Both kinds must exist from the start: search reads them with `at`, which throws on a missing
    // key, and setNote and bumpNote ignore kinds that are not already there.
    meeting.notes["RAW"] = emptyNote(id, "RAW");
    meeting.notes["ENHANCED"] = emptyNote(id, "ENHANCED");
    // Without this entry the author could not reach the meeting, and create, which looks up the
    // author's rights right after this call, would throw.
    meeting.access[author] = Rights{fullAccess(), true};
    // `emplace` does not overwrite: if the id is already taken, the earlier meeting stays as it
    // was and its id is still returned.
    meetings.emplace(id, std::move(meeting));
    return id;
  }

  // Works on a copy, so one user's rights are never written into the shared record and two users
  // can see the same meeting with different access.
  static json viewOf(const Meeting& meeting, const Rights& rights) {
    json view = meeting.record;
    view["effective_access"] = rights.effectiveAccess;
    view["can_manage"] = rights.canManage;
    return view;
  }

  // A right that is missing or is not a boolean counts as not granted.
  static bool right(const Rights& rights, const char* key) {
    const json* value = member(rights.effectiveAccess, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
  }

  // The meeting `user` may reach, or the refusal to answer with.
  std::pair<Meeting*, std::optional<Answer>> reach(const std::string& user,
                                                   const std::string& meetingID) {
    // The order decides the answer: a denial is reported even to users without access, and a user
    // without access gets the same 404 as for an unknown id, so the reply does not reveal that the
    // meeting exists. The returned pointer is good only while the mutex is held.
    auto found = meetings.find(meetingID);
    if (found == meetings.end()) return {nullptr, Answer::refuse(404, "NOT_FOUND")};
    Meeting& meeting = found->second;
    if (meeting.denial) {
      return {nullptr, Answer::refuse(meeting.denial->first, meeting.denial->second)};
    }
    if (!meeting.access.contains(user)) return {nullptr, Answer::refuse(404, "NOT_FOUND")};
    return {&meeting, std::nullopt};
  }

  // The shape is checked before the workspace right, so a malformed body gives 400 even to a user
  // who could not create there. The title may be empty.
  Answer create(const std::string& user, const json& body) {
    if (!keys(body, {"workspace_id", "title"}) ||
        !parsesAsLowercaseUUID(member(body, "workspace_id")) ||
        !boundedText(member(body, "title"), 2000)) {
      return Answer::refuse(400, "INVALID_REQUEST");
    }
    const std::string workspace = body["workspace_id"];
    // Only creation by request asks this set. Listing, search and reading go by each meeting's own
    // access entries.
    auto allowed = workspaces.find(user);
    if (allowed == workspaces.end() || !allowed->second.contains(workspace)) {
      return Answer::refuse(403, "EDIT_FORBIDDEN");
    }
    const std::string id = add(workspace, user, body["title"]);
    // Counts meetings created by request only; those a test adds with addMeeting go through `add`
    // directly and leave the number alone.
    ++created;
    const Meeting& meeting = meetings.at(id);
    return Answer::ok(viewOf(meeting, meeting.access.at(user)));
  }

  // One page of the home list: ALL the active meetings `user` reaches, MINE
  // those they wrote, SHARED the others, TRASH the trashed ones; in id order,
  // 50 a page, the cursor being the offset of the next page.
  // Whether `object` holds the text `expected` at `key`.
  static bool textIs(const json& object, std::string_view key, std::string_view expected) {
    // Compares through a reference, so no string is copied; a missing key or a value of another
    // type simply does not match.
    const json* value = member(object, key);
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
  }

  // Checks the query, then takes the matching meetings from the kept list or walks the store to
  // build it, and writes out up to 50 of them from the cursor's offset.
  Answer list(const std::string& user, const std::map<std::string, std::string>& query) {
    static const std::set<std::string> views = {"ALL", "MINE", "SHARED", "TRASH"};
    // An absent parameter comes back as nullopt, which is unequal to every text. That lets the
    // checks below refuse a missing "limit" or "scope_kind" with the same comparison that refuses
    // a wrong one.
    const auto at = [&](const char* name) -> std::optional<std::string> {
      const auto found = query.find(name);
      if (found == query.end()) return std::nullopt;
      return found->second;
    };
    // A folder's notes: the scope names the folder, and the folder
    // membership says whether the folders below it count too.
    const bool folderScope = at("scope_kind") == "FOLDER";
    // The count makes unknown parameters fail without naming them. Four are always needed:
    // workspace_id, view, scope_kind and limit. A folder list with a membership and a cursor
    // expects 5 + 1 + 1 = 7; a workspace list that carries folder_membership has one more than
    // expected and is refused.
    const std::size_t expected = (at("cursor") ? 5 : 4) + (folderScope ? 1 : 0) +
                                 (folderScope && at("folder_membership") ? 1 : 0);
    // A folder scope also needs its scope_id and an installed folderScopeOf; testing the function
    // here keeps the later call from throwing on an empty std::function.
    if (query.size() != expected || !at("workspace_id") || !at("view") ||
        !views.contains(*at("view")) || (!folderScope && at("scope_kind") != "WORKSPACE") ||
        at("limit") != "50" || (folderScope && (!at("scope_id") || !folderScopeOf)) ||
        (at("folder_membership") && at("folder_membership") != "DESCENDANTS" &&
         at("folder_membership") != "DIRECT"))
      return Answer::refuse(400, "INVALID_REQUEST");
    std::size_t offset = 0;
    if (const auto cursor = at("cursor")) {
      // A cursor is 'p' and one to seven digits, such as "p50". The length limit keeps the number
      // at 9999999 or below, so std::stoul can neither overflow nor meet a non-digit.
      if (cursor->size() < 2 || cursor->front() != 'p' ||
          cursor->find_first_not_of("0123456789", 1) != std::string::npos || cursor->size() > 8)
        return Answer::refuse(400, "INVALID_CURSOR");
      offset = std::stoul(cursor->substr(1));
    }
    const std::string view = *at("view");
    const std::string workspace = *at("workspace_id");
    // Only the page's own records are written out: a list of thousands is
    // read in a hundred pages. Each page walks every meeting, so the walk
    // compares texts in place instead of making JSON values to compare.
    // The walk's result is kept until the store changes: a refresh reads a
    // hundred pages of one list in a row.
    if (listedAt != changes) {
      // The lists hold pointers into `meetings` chosen by fields that may since have changed, so
      // all of them are dropped together at the first list request after a change.
      listed.clear();
      listedAt = changes;
    }
    // A folder's list is built afresh for each page. The kept lists are keyed by user, workspace
    // and view only, so storing it there would mix it up with the whole workspace's list.
    std::vector<const Meeting*> folderMatching;
    std::set<std::string> scope;
    if (folderScope)
      scope = folderScopeOf(*at("scope_id"), at("folder_membership") == "DESCENDANTS");
    // For a workspace list this refers to the kept entry, created empty on first use, so filling
    // it below also fills the cache for the following pages.
    std::vector<const Meeting*>& matching =
        folderScope ? folderMatching : listed[{user, workspace, view}];
    // Empty means either not built yet or nothing matched. In the second case the walk is repeated
    // for each request and gives the same empty result.
    if (matching.empty())
      for (const auto& [id, meeting] : meetings) {
        const json& record = meeting.record;
        if (!textIs(record, "workspace_id", workspace) || meeting.denial ||
            !meeting.access.contains(user))
          continue;
        const bool trashed = textIs(record, "lifecycle", "TRASHED");
        const json* author = member(record, "author");
        const bool mine = author && textIs(*author, "user_id", user);
        // This is the condition for skipping. For TRASH it drops what is not trashed. For the
        // other views it drops what is trashed or not ACTIVE, then for MINE what others wrote and
        // for SHARED what the user wrote; ALL drops nothing more.
        if (view == "TRASH" ? !trashed
                            : trashed || !textIs(record, "lifecycle", "ACTIVE") ||
                                  (view == "MINE" && !mine) || (view == "SHARED" && mine))
          continue;
        if (folderScope) {
          const json* filed = member(record, "folder_ids");
          const bool inside = filed && filed->is_array() &&
                              std::any_of(filed->begin(), filed->end(), [&](const json& id) {
                                // The type is tested first because `get<std::string>` throws on a
                                // non-string id. One folder in the scope is enough for the meeting
                                // to count.
                                return id.is_string() && scope.contains(id.get<std::string>());
                              });
          if (!inside) continue;
        }
        matching.push_back(&meeting);
      }
    // An offset equal to the size is accepted and gives an empty last page; only one beyond the
    // end is an invalid cursor.
    if (offset > matching.size()) return Answer::refuse(400, "INVALID_CURSOR");
    json items = json::array();
    for (std::size_t i = offset; i < matching.size() && i < offset + 50; ++i)
      items.push_back(viewOf(*matching[i], matching[i]->access.at(user)));
    // Computed before `items` is moved into the reply. With 120 matches the pages answer "p50",
    // "p100" and then null.
    const std::size_t next = offset + items.size();
    return Answer::ok({{"items", std::move(items)},
                       {"next_cursor", next < matching.size() ? json("p" + std::to_string(next))
                                                              : json(nullptr)}});
  }

  // Full-text search: the first match of the query, in title order then
  // note order, for each active meeting `user` reaches that passes the
  // filters; one hit a meeting, 50 a page, the cursor being the offset.
  Answer search(const std::string& user, const json& body) {
    // The order of these tests matters: the member pointer is dereferenced and the keys are read
    // only after `keys` has accepted the body.
    if (!keys(body, {"workspace_id", "query", "scope", "filters", "cursor", "limit", "view",
                     "group_by"}) ||
        !member(body, "query")->is_string() || body["limit"] != 50 ||
        body["group_by"] != "MEETING" || (body["view"] != "ALL" && body["view"] != "MINE") ||
        !body["scope"].is_object() || !body["filters"].is_object())
      return Answer::refuse(400, "INVALID_REQUEST");
    const std::string query = body["query"];
    const json& filters = body["filters"];
    const json& scope = body["scope"];
    std::size_t offset = 0;
    // The first page sends null; later ones send 's' and one to seven digits, which keeps
    // std::stoul in range. The prefix differs from the list's 'p', so a cursor from one route is
    // refused by the other.
    if (body["cursor"].is_string()) {
      const std::string cursor = body["cursor"];
      if (cursor.size() < 2 || cursor.size() > 8 || cursor[0] != 's' ||
          cursor.find_first_not_of("0123456789", 1) != std::string::npos)
        return Answer::refuse(400, "CURSOR_INVALID");
      offset = std::stoul(cursor.substr(1));
    } else if (!body["cursor"].is_null()) {
      return Answer::refuse(400, "INVALID_REQUEST");
    }
    std::set<std::string> kinds = {"TITLE", "RAW", "ENHANCED", "TRANSCRIPT"};
    // Without "source_kinds" all sources are searched; with it only the named ones, and an empty
    // array therefore finds nothing.
    if (const json* only = member(filters, "source_kinds")) {
      kinds.clear();
      for (const json& kind : *only)
        if (kind.is_string()) kinds.insert(kind.get<std::string>());
    }
    // Every meeting is looked at for each page, but only the page's own hits
    // are written out, and a meeting's texts are read only until one holds
    // the query.
    const json& workspace = body["workspace_id"];
    const bool mineOnly = body["view"] == "MINE";
    const bool folderScope = textIs(scope, "kind", "FOLDER");
    const json* from = member(filters, "from");
    const json* to = member(filters, "to");
    // Counts Unicode code points by skipping UTF-8 continuation bytes, whose top two bits are 10.
    // The six bytes of "会議" count as 2.
    const auto scalars = [](std::string_view bytes) {
      std::int64_t count = 0;
      for (unsigned char c : bytes) count += (c & 0xC0) != 0x80;
      return count;
    };
    // Counts hits on all pages, not just those written out, because the next cursor and the check
    // for an offset past the end both need the full number.
    std::size_t total = 0;
    json items = json::array();
    for (const auto& [id, meeting] : meetings) {
      const json& record = meeting.record;
      const json* recordWorkspace = member(record, "workspace_id");
      const bool sameWorkspace =
          workspace.is_string()
              ? textIs(record, "workspace_id", workspace.get_ref<const std::string&>())
              : recordWorkspace && *recordWorkspace == workspace;
      if (!sameWorkspace || meeting.denial || !meeting.access.contains(user) ||
          !textIs(record, "lifecycle", "ACTIVE"))
        continue;
      if (mineOnly && !textIs(record["author"], "user_id", user)) continue;
      // The request names the folders itself, so folderScopeOf is not asked and folders below them
      // are not added. With no ids nothing is inside.
      if (folderScope) {
        bool inside = false;
        for (const json& folder : scope["ids"])
          for (const json& held : record["folder_ids"]) inside = inside || folder == held;
        if (!inside) continue;
      }
      // A meeting without a date of its own is filtered by when it was created.
      const json& when =
          record["occurred_at"].is_string() ? record["occurred_at"] : record["created_at"];
      // Both texts are UTC in the same form, so text order is time order.
      const std::string at = when.get<std::string>().substr(0, 19);
      // The first 19 characters are the date and time down to the second, so fractions are ignored
      // and both bounds are inclusive: a meeting at 10:00:00 passes a "from" of 10:00:00 and a
      // "to" of 10:00:00.
      if (from && from->is_string() && at < from->get<std::string>().substr(0, 19)) continue;
      if (to && to->is_string() && at > to->get<std::string>().substr(0, 19)) continue;
      // `find` reports an empty text at position 0 of any string, so without this line an empty
      // query would hit every meeting whose title is searched.
      if (query.empty()) continue;
      std::string kind;
      std::string text;
      std::size_t match = std::string::npos;
      // The title comes first, so a meeting that matches in both its title and a note is reported
      // as a TITLE hit.
      if (kinds.contains("TITLE")) {
        text = record["title"].get<std::string>();
        match = text.find(query);
        kind = "TITLE";
      }
      for (const char* noteKind : {"RAW", "ENHANCED"}) {
        // Leaves the loop once the title or an earlier note has matched; the break inside only
        // ends the walk over blocks, so this test is needed to keep `text`, `kind` and `match`
        // from being overwritten.
        if (match != std::string::npos) break;
        if (!kinds.contains(noteKind)) continue;
        for (const json& block : meeting.notes.at(noteKind)["blocks"]) {
          text.clear();
          // A block's inlines are joined before searching, so a query is found even where it runs
          // across a change of marks. A match never spans two blocks.
          for (const json& inline_ : block["block"]["inlines"]) text += inline_.value("text", "");
          match = text.find(query);
          if (match == std::string::npos) continue;
          kind = noteKind;
          break;
        }
      }
      if (match == std::string::npos) continue;
      if (total >= offset && total < offset + 50) {
        // `find` gives a byte position, but the reply counts code points. Searching "会議" in "の会議"
        // matches at byte 3, which becomes match_start 1 and match_end 3.
        const std::int64_t start = scalars(std::string_view(text).substr(0, match));
        // The snippet is the whole title or the whole block, which is why the match positions can
        // be given relative to it. A note's revision is raised to at least 1, so a note still at
        // revision 0 reports 1.
        items.push_back(
            {{"meeting_id", id},
             {"source_id", id},
             {"title", record["title"]},
             {"occurred_at", record["occurred_at"]},
             {"snippet", text},
             {"source_kind", kind},
             {"source_revision", kind == "TITLE" ? record["version"]
                                                 : json(std::max<std::int64_t>(
                                                       1, meeting.notes.at(kind)["revision"]))},
             {"match_start", start},
             {"match_end", start + scalars(query)}});
      }
      ++total;
    }
    // As in `list`, an offset equal to the total is allowed and gives an empty page.
    if (offset > total) return Answer::refuse(400, "CURSOR_INVALID");
    const std::size_t next = offset + items.size();
    return Answer::ok(
        {{"items", std::move(items)},
         {"next_cursor", next < total ? json("s" + std::to_string(next)) : json(nullptr)}});
  }

  // Moves a meeting to the trash or back, at the version the caller read.
  Answer lifecycle(const std::string& user, const std::string& meetingID, const json& body) {
    // The checks run from reach to shape, manage right, version and finally state. A stale version
    // is thus reported as a version conflict even when the lifecycle would not fit either.
    auto [meeting, refusal] = reach(user, meetingID);
    if (refusal) return *refusal;
    const std::optional<std::int64_t> expected =
        integer(member(body, "expected_version"), 1, kMaxSafeInteger);
    const json* action = member(body, "action");
    if (!keys(body, {"action", "expected_version", "confirmation_token"}) || !expected ||
        !action->is_string() || (*action != "TRASH" && *action != "RESTORE") ||
        !member(body, "confirmation_token")->is_null())
      return Answer::refuse(400, "INVALID_REQUEST");
    if (!meeting->access.at(user).canManage) return Answer::refuse(403, "MEETING_MANAGE_FORBIDDEN");
    if (meeting->record["version"] != *expected) {
      return Answer::refuse(409, "MEETING_VERSION_CONFLICT");
    }
    const bool trash = *action == "TRASH";
    // Only an active meeting can be trashed and only a trashed one restored, so repeating a
    // request with the new version gives a lifecycle conflict rather than a second version step.
    if (meeting->record["lifecycle"] != (trash ? "ACTIVE" : "TRASHED")) {
      return Answer::refuse(409, "MEETING_LIFECYCLE_CONFLICT");
    }
    json& record = meeting->record;
    record["lifecycle"] = trash ? "TRASHED" : "ACTIVE";
    // Trashing at version 3 leaves version 4, which the caller must send to restore; restoring
    // leaves 5 and clears "trashed_at".
    record["version"] = *expected + 1;
    record["trashed_at"] = trash ? json(nowText()) : json(nullptr);
    record["restore_until"] = nullptr;
    // A restored meeting answers with state "READY", although the record's own lifecycle says
    // "ACTIVE".
    return Answer::ok({{"meeting_id", meetingID},
                       {"version", *expected + 1},
                       {"state", trash ? "TRASHED" : "READY"},
                       {"job_id", nullptr},
                       {"device_stop_state", "NOT_NEEDED"}});
  }

  Answer read(const std::string& user, const std::string& meetingID) {
    auto [meeting, refusal] = reach(user, meetingID);
    if (refusal) return *refusal;
    return Answer::ok(viewOf(*meeting, meeting->access.at(user)));
  }

  // The manage right is checked before the body, so a user without it gets 403 even for a
  // malformed request. The title and version are written only after all checks have passed.
  Answer rename(const std::string& user, const std::string& meetingID, const json& body) {
    auto [meeting, refusal] = reach(user, meetingID);
    if (refusal) return *refusal;
    const Rights& rights = meeting->access.at(user);
    if (!rights.canManage) return Answer::refuse(403, "MANAGE_FORBIDDEN");
    const std::optional<std::int64_t> expected =
        integer(member(body, "expected_version"), 1, kMaxSafeInteger);
    if (!keys(body, {"expected_version", "title"}) || !expected ||
        !boundedText(member(body, "title"), 2000)) {
      return Answer::refuse(400, "INVALID_REQUEST");
    }
    if (meeting->record["version"] != *expected) {
      return Answer::refuse(409, "MEETING_VERSION_CONFLICT");
    }
    meeting->record["title"] = body["title"];
    meeting->record["version"] = *expected + 1;
    return Answer::ok(viewOf(*meeting, rights));
  }

  // The metadata sheet's save: the title, date, zone and attendees, with or
  // without "self_attended" (an attendees-only save leaves it alone).
  Answer editMetadata(const std::string& user, const std::string& meetingID, const json& body) {
    auto [meeting, refusal] = reach(user, meetingID);
    if (refusal) return *refusal;
    const Rights& rights = meeting->access.at(user);
    if (!rights.canManage) return Answer::refuse(403, "MANAGE_FORBIDDEN");
    // The presence of "self_attended" picks which exact set of keys is required, and later whether
    // the stored value is touched at all.
    const bool full = body.contains("self_attended");
    const bool shaped = full ? keys(body, {"expected_version", "title", "occurred_at", "timezone",
                                           "participant_labels", "self_attended"})
                             : keys(body, {"expected_version", "title", "occurred_at", "timezone",
                                           "participant_labels"});
    const std::optional<std::int64_t> expected =
        integer(member(body, "expected_version"), 1, kMaxSafeInteger);
    // Must come before the reads below: `body` is const, and reading a missing key of a const JSON
    // object with [] is not allowed.
    if (!shaped || !expected) return Answer::refuse(400, "INVALID_REQUEST");
    const json& occurredAt = body["occurred_at"];
    const json& labels = body["participant_labels"];
    // A wrong shape is 400, but well-shaped fields with bad values are 422. Both are decided
    // before the version, so invalid metadata at a stale version gives 422, not 409. A null date
    // is valid and clears the stored one.
    bool valid =
        boundedText(member(body, "title"), 2000) && body["timezone"].is_string() &&
        knownTimeZone(body["timezone"].get<std::string>()) &&
        (occurredAt.is_null() ||
         (occurredAt.is_string() && InternetDateTime::parse(occurredAt.get<std::string>()))) &&
        labels.is_array() && labels.size() <= 1000 && (!full || body["self_attended"].is_boolean());
    if (valid) {
      for (const json& label : labels) {
        // The order within the line matters: `get_ref` throws on a non-string, and boundedText has
        // ruled that out by then. A label has 1 to 800 bytes.
        valid = valid && boundedText(&label, 800) && !label.get_ref<const std::string&>().empty();
      }
    }
    if (!valid) return Answer::refuse(422, "INVALID_MEETING_METADATA");
    if (meeting->record["version"] != *expected) {
      return Answer::refuse(409, "MEETING_VERSION_CONFLICT");
    }
    for (const char* key : {"title", "occurred_at", "timezone", "participant_labels"})
      meeting->record[key] = body[key];
    if (full) meeting->record["self_attended"] = body["self_attended"];
    meeting->record["version"] = *expected + 1;
    return Answer::ok(viewOf(*meeting, rights));
  }

  Answer readNote(const std::string& user, const std::string& meetingID, const std::string& kind) {
    auto [meeting, refusal] = reach(user, meetingID);
    if (refusal) return *refusal;
    auto note = meeting->notes.find(kind);
    if (note == meeting->notes.end()) return Answer::refuse(404, "NOT_FOUND");
    return Answer::ok(note->second);
  }

  // Applies a batch of block operations to a copy of the note and stores it only when every
  // operation and the final content check succeed.
  Answer saveNote(const std::string& user, const std::string& meetingID, const std::string& kind,
                  const json& body) {
    auto [meeting, refusal] = reach(user, meetingID);
    if (refusal) return *refusal;
    auto stored = meeting->notes.find(kind);
    if (stored == meeting->notes.end()) return Answer::refuse(404, "NOT_FOUND");
    if (!right(meeting->access.at(user), "edit_note")) return Answer::refuse(403, "EDIT_FORBIDDEN");
    const std::optional<std::int64_t> baseRevision =
        integer(member(body, "base_revision"), 0, kMaxSafeInteger);
    const std::optional<std::int64_t> baseOrder =
        integer(member(body, "base_order_version"), 0, kMaxSafeInteger);
    const json* operations = member(body, "block_operations");
    if (!keys(body, {"base_revision", "base_order_version", "block_operations"}) || !baseRevision ||
        !baseOrder || !operations->is_array() || operations->empty() || operations->size() > 500) {
      return Answer::refuse(400, "INVALID_REQUEST");
    }
    json note = stored->second;
    // Only a base ahead of the store is refused. An older one is accepted, because conflicts are
    // judged block by block: a save based on revision 5 of a note now at 7 succeeds if the blocks
    // it touches have not changed, and makes revision 8.
    if (*baseRevision > note["revision"].get<std::int64_t>() ||
        *baseOrder > note["order_version"].get<std::int64_t>()) {
      return Answer::refuse(400, "INVALID_REQUEST");
    }
    json blocks = note["blocks"];
    bool reordered = false;
    // Operations run in sequence on the same array, so a later one sees the result of the earlier
    // ones, for example an insert after a block the same batch has just inserted.
    for (const json& operation : *operations) {
      std::optional<Answer> failed = apply(blocks, operation, reordered);
      if (failed) return *failed;
    }
    note["blocks"] = std::move(blocks);
    // The revision rises by one per save, however many operations it holds. The order version
    // rises by at most one, and only if a block was inserted, deleted or moved.
    note["revision"] = note["revision"].get<std::int64_t>() + 1;
    if (reordered) note["order_version"] = note["order_version"].get<std::int64_t>() + 1;
    try {
      // Called for the exception it throws on content it does not accept; the result is not used.
      // It must run before the note is stored, since there is no step that would undo the save.
      CanonicalNoteContent::meaningful(note, meetingID, kind);
    } catch (const std::exception&) {
      return Answer::refuse(400, "INVALID_REQUEST");
    }
    stored->second = note;
    return Answer::ok(std::move(note));
  }

  // One block operation on `blocks`, all-or-nothing with the others: the
  // caller keeps the note unchanged when any fails.
  static std::optional<Answer> apply(json& blocks, const json& operation, bool& reordered) {
    // The checks here are common to all verbs; whether `block` must be an object or null, and
    // which base version fits, depends on the verb and is tested further down.
    const std::optional<std::int64_t> base =
        integer(member(operation, "base_block_version"), 0, kMaxSafeInteger);
    const json* action = member(operation, "action");
    const json* after = member(operation, "after_block_id");
    if (!keys(operation, {"block_id", "base_block_version", "action", "block", "after_block_id"}) ||
        !parsesAsLowercaseUUID(member(operation, "block_id")) || !base || !action->is_string() ||
        (!after->is_null() && !parsesAsLowercaseUUID(after))) {
      return Answer::refuse(400, "INVALID_REQUEST");
    }
    const std::string id = operation["block_id"];
    const std::string verb = *action;
    const json& block = operation["block"];
    // Looked up once, before any change. INSERT needs it to be empty, the other verbs need it to
    // be set.
    const std::optional<std::size_t> at = indexOf(blocks, id);
    // Where an inserted or moved block goes: first, or after an existing block.
    const auto position = [&]() -> std::optional<std::size_t> {
      if (after->is_null()) return 0;
      // Searches `blocks` as it is at the time of the call, not as it was when the lambda was
      // made; MOVE relies on this.
      const std::optional<std::size_t> anchor = indexOf(blocks, after->get<std::string>());
      if (!anchor) return std::nullopt;
      return *anchor + 1;
    };
    if (verb == "INSERT") {
      // A new block has no version yet, so its base must be 0, and the id inside the block must
      // agree with the operation's own.
      if (*base != 0 || !block.is_object() || block.value("id", json()) != id) {
        return Answer::refuse(400, "INVALID_REQUEST");
      }
      const std::optional<std::size_t> where = position();
      // An id already in the note or an anchor that is gone means the note differs from what the
      // caller saw, which is a conflict rather than a bad request.
      if (at || !where) return Answer::refuse(409, "EDIT_CONFLICT");
      blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(*where),
                    json{{"block", block}, {"version", 1}});
      reordered = true;
      return std::nullopt;
    }
    if (verb != "UPDATE" && verb != "DELETE" && verb != "MOVE") {
      return Answer::refuse(400, "INVALID_REQUEST");
    }
    if (*base < 1) return Answer::refuse(400, "INVALID_REQUEST");
    // This is where concurrent edits meet: if another change has taken the block from version 2 to
    // 3, an operation based on 2 is refused, and so is one on a deleted block.
    if (!at || blocks[*at]["version"] != *base) return Answer::refuse(409, "EDIT_CONFLICT");
    if (verb == "UPDATE") {
      if (!block.is_object() || block.value("id", json()) != id) {
        return Answer::refuse(400, "INVALID_REQUEST");
      }
      // The block is replaced whole and stays where it is. `reordered` is left alone, so an update
      // by itself does not raise the order version, and "after_block_id" has no effect.
      blocks[*at] = {{"block", block}, {"version", *base + 1}};
      return std::nullopt;
    }
    // DELETE and MOVE carry no content, so a move cannot change the text on the way.
    if (!block.is_null()) return Answer::refuse(400, "INVALID_REQUEST");
    // The entry is taken out before the target is worked out, so the anchor's index fits the
    // shortened array. Moving A after C in A, B, C leaves B, C; C is at 1, so A goes in at 2. A
    // block moved after itself no longer finds its anchor and gives a conflict.
    json entry = blocks[*at];
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(*at));
    reordered = true;
    if (verb == "DELETE") return std::nullopt;
    const std::optional<std::size_t> where = position();
    if (!where) return Answer::refuse(409, "EDIT_CONFLICT");
    entry["version"] = *base + 1;
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(*where), std::move(entry));
    return std::nullopt;
  }

  // The fixed 24 characters and 12 hex digits make 36, plus the terminating zero. Numbers start at
  // 1, so the tenth id ends in "00000000000a"; the sequence is the same in each run.
  std::string nextRequestID() {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-9000-%012" PRIx64, ++issued);
    return text;
  }

  // Guards everything below. It is not recursive, so code that already holds it, including the
  // Impl methods, must not call MeetingStore's public methods.
  std::mutex mutex;
  // Ordered by id, which gives lists and searches their order. Map nodes do not move when others
  // are added, so the pointers kept in `listed` stay good; nothing here erases a meeting.
  std::map<std::string, Meeting> meetings;
  // Counts the changes that may alter what a list shows: every write
  // request and every change a test makes through MeetingStore.
  std::uint64_t changes = 0;
  // The meetings each (user, workspace, view) list holds, in order, as of
  // `listedAt` changes; the map's nodes stay put while nothing changes.
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<const Meeting*>> listed;
  // The value of `changes` at which `listed` was last emptied; when the two differ, the kept lists
  // are no longer used.
  std::uint64_t listedAt = 0;
  // By user, the workspaces in which they may create meetings.
  std::map<std::string, std::set<std::string>> workspaces;
  // The folders a folder's note list covers (the folder routes set it).
  std::function<std::set<std::string>(const std::string&, bool)> folderScopeOf;
  // Successful create requests.
  int created = 0;
  // The number of the last request id handed out; error replies take the next one.
  std::uint64_t issued = 0;
};

MeetingStore::MeetingStore() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, because std::unique_ptr needs the full type to delete it.
MeetingStore::~MeetingStore() = default;

// Adds to what the user is already allowed; allowing the same workspace twice changes nothing.
void MeetingStore::allowWorkspace(const std::string& user, const std::string& workspace) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->changes;
  impl_->workspaces[user].insert(workspace);
}

std::string MeetingStore::addMeeting(const std::string& workspace, const std::string& author,
                                     const std::string& title) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->changes;
  return impl_->add(workspace, author, title);
}

// Lets a test choose the id, for example to fix the place in list order. An id already in use
// keeps the existing meeting.
std::string MeetingStore::addMeeting(const std::string& workspace, const std::string& author,
                                     const std::string& title, const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->changes;
  return impl_->add(workspace, author, title, id);
}

// Replaces the note as given, without a content check and without raising its revision; the caller
// supplies both counters. An unknown meeting or kind is ignored.
void MeetingStore::setNote(const std::string& meetingID, const std::string& kind, json note) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->changes;
  auto found = impl_->meetings.find(meetingID);
  if (found == impl_->meetings.end() || !found->second.notes.contains(kind)) return;
  found->second.notes[kind] = std::move(note);
}

// Returns a copy, so the caller can inspect it without the lock. It looks past access rights and
// denials, which apply to requests only.
std::optional<json> MeetingStore::note(const std::string& meetingID,
                                       const std::string& kind) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->meetings.find(meetingID);
  if (found == impl_->meetings.end()) return std::nullopt;
  auto note = found->second.notes.find(kind);
  if (note == found->second.notes.end()) return std::nullopt;
  return note->second;
}

// The meeting as this user would see it, or nothing if they have no access entry. A denial is not
// considered here.
std::optional<json> MeetingStore::meeting(const std::string& meetingID,
                                          const std::string& user) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->meetings.find(meetingID);
  if (found == impl_->meetings.end()) return std::nullopt;
  auto rights = found->second.access.find(user);
  if (rights == found->second.access.end()) return std::nullopt;
  return Impl::viewOf(found->second, rights->second);
}

bool MeetingStore::setAudioPolicy(const std::string& meetingID, const std::string& policy,
                                  bool lock) {
  std::lock_guard guard(impl_->mutex);
  ++impl_->changes;
  auto found = impl_->meetings.find(meetingID);
  if (found == impl_->meetings.end()) return false;
  json& record = found->second.record;
  // The version moves only when the policy really changes, so setting the same one again does not
  // cause version conflicts for clients.
  if (record["audio_policy"] != policy) {
    record["audio_policy"] = policy;
    record["version"] = record["version"].get<std::int64_t>() + 1;
  }
  // The lock time is set once: later calls keep the first time, and passing false does not remove
  // it. Locking alone leaves the version as it is.
  if (lock && record["audio_policy_locked_at"].is_null())
    record["audio_policy_locked_at"] = nowText();
  return true;
}

// Plays an edit from another device, so a client's next save meets a newer note.
void MeetingStore::bumpNote(const std::string& meetingID, const std::string& kind) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->changes;
  auto found = impl_->meetings.find(meetingID);
  if (found == impl_->meetings.end() || !found->second.notes.contains(kind)) return;
  json& note = found->second.notes[kind];
  json& blocks = note["blocks"];
  // An empty note gets a first block, which changes the order as well, so both counters rise.
  // Otherwise only the first block's text and version change and the order version stays.
  if (blocks.empty()) {
    blocks.push_back(
        {{"block", paragraph(crypto::UUID::random().lowercaseString(), "別の端末からの変更")},
         {"version", 1}});
    note["order_version"] = note["order_version"].get<std::int64_t>() + 1;
  } else {
    json& first = blocks[0];
    json& inlines = first["block"]["inlines"];
    if (inlines.empty()) {
      inlines.push_back({{"text", "(更新)"}, {"marks", json::array()}, {"href", nullptr}});
    } else {
      inlines[0]["text"] = inlines[0]["text"].get<std::string>() + " (更新)";
    }
    // With the first block at version 2 this makes it 3, so a save that still names base version 2
    // for that block ends in EDIT_CONFLICT, while saves to other blocks go through.
    first["version"] = first["version"].get<std::int64_t>() + 1;
  }
  note["revision"] = note["revision"].get<std::int64_t>() + 1;
}

// Replaces the user's whole entry, or makes one. Setting all rights to false does not hide the
// meeting, since reach only asks whether an entry exists.
void MeetingStore::setAccess(const std::string& meetingID, const std::string& user,
                             json effectiveAccess, bool canManage) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->changes;
  auto found = impl_->meetings.find(meetingID);
  if (found == impl_->meetings.end()) return;
  found->second.access[user] = Impl::Rights{std::move(effectiveAccess), canManage};
}

// The function is called while the mutex is held, so it must not call back into this store. The
// change counter is left alone because folder lists are not kept between requests.
void MeetingStore::setFolderScope(
    std::function<std::set<std::string>(const std::string& folder, bool descendants)> scope) {
  std::lock_guard lock(impl_->mutex);
  impl_->folderScopeOf = std::move(scope);
}

// Overwrites only keys the record already has and skips the rest, yet returns true as long as the
// meeting exists. The version does not rise unless the caller sets it.
bool MeetingStore::setRecordFields(const std::string& meetingID, const json& fields) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->changes;
  auto found = impl_->meetings.find(meetingID);
  if (found == impl_->meetings.end() || !fields.is_object()) return false;
  json& record = found->second.record;
  for (const auto& [key, value] : fields.items())
    if (record.contains(key)) record[key] = value;
  return true;
}

// From then on requests for this meeting get the given status and code, and lists and searches
// leave it out. A second call replaces the first answer.
void MeetingStore::deny(const std::string& meetingID, int status, const std::string& code) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->changes;
  auto found = impl_->meetings.find(meetingID);
  if (found == impl_->meetings.end()) return;
  found->second.denial = std::make_pair(status, code);
}

int MeetingStore::createCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->created;
}

// Only builds the note; it reads no stored data and takes no lock. A test still has to hand the
// result to setNote.
json MeetingStore::largeNote(const std::string& meetingID, const std::string& kind, int blocks) {
  // 682 three-byte characters: about 2 KiB of text per block.
  std::string text;
  for (int i = 0; i < 62; ++i) text += "会議の議事録の本文です";
  json note = emptyNote(meetingID, kind);
  for (int i = 0; i < blocks; ++i) {
    char id[37];
    // Ids are numbered from 1 in hex, so they are valid lower-case UUIDs, distinct within the note
    // and the same in each run.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", i + 1);
    note["blocks"].push_back({{"block", paragraph(id, text)}, {"version", 1}});
  }
  note["revision"] = 1;
  note["order_version"] = 1;
  return note;
}

std::shared_ptr<MeetingStore> installMeetingRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts) {
  auto store = std::make_shared<MeetingStore>();
  // Handlers hold the store and the accounts; the double may outlive neither
  // test object, so both are shared.
  using Handle =
      std::function<Answer(MeetingStore::Impl&, const std::string&, const Request&, const json&)>;
  // Wraps a handler with the steps all routes share. `service` is used only while the routes are
  // being installed; the stored lambda holds its own shares of the store and the accounts.
  const auto route = [&service, store, accounts](std::string method, std::string path,
                                                 Handle handle) {
    service.route(method, path, [store, accounts, handle](const Request& request) {
      const std::optional<std::string> user = accounts->userOf(request);
      MeetingStore::Impl& impl = *store->impl_;
      // Held until the reply is built, so a request sees and changes the store as one step, and
      // nextRequestID can be used on each error path.
      std::lock_guard lock(impl.mutex);
      // Reads change nothing; anything else may.
      if (request.method != "GET") ++impl.changes;
      // Checked before the body is parsed, so a request without a valid session gets 401 even if
      // its JSON is broken.
      if (!user) return Reply::error(401, "UNAUTHENTICATED", impl.nextRequestID());
      json body;
      if (!request.body.empty()) {
        // The last argument turns exceptions off; broken JSON then comes back as a discarded
        // value. An empty body is not parsed and reaches the handler as JSON null.
        body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return Reply::error(400, "INVALID_REQUEST", impl.nextRequestID());
      }
      const Answer answer = handle(impl, *user, request, body);
      if (!answer.code.empty()) {
        return Reply::error(answer.status, answer.code, impl.nextRequestID());
      }
      return Reply::json(answer.status, answer.body);
    });
  };
  route("POST", "/v1/meetings",
        [](MeetingStore::Impl& impl, const std::string& user, const Request&, const json& body) {
          return impl.create(user, body);
        });
  route("GET", "/v1/meetings",
        [](MeetingStore::Impl& impl, const std::string& user, const Request& request, const json&) {
          return impl.list(user, request.query);
        });
  // Search only reads, but as a POST it counts as a change, so the kept lists are built again at
  // the next list request.
  route("POST", "/v1/search",
        [](MeetingStore::Impl& impl, const std::string& user, const Request&, const json& body) {
          return impl.search(user, body);
        });
  route("POST", "/v1/meetings/{id}/lifecycle",
        [](MeetingStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) { return impl.lifecycle(user, request.pathParams.at("id"), body); });
  route("GET", "/v1/meetings/{id}",
        [](MeetingStore::Impl& impl, const std::string& user, const Request& request, const json&) {
          return impl.read(user, request.pathParams.at("id"));
        });
  route("PATCH", "/v1/meetings/{id}",
        [](MeetingStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          // Two forms share the path: the title's autosave and the metadata sheet's save.
          if (body.is_object() && body.contains("expected_version") && body.size() == 2)
            return impl.rename(user, request.pathParams.at("id"), body);
          // Takes whatever is not a two-key body with "expected_version", malformed bodies
          // included; editMetadata then refuses those by their keys.
          return impl.editMetadata(user, request.pathParams.at("id"), body);
        });
  // The kind comes straight from the path and is looked up as it is, so anything but RAW or
  // ENHANCED gives 404.
  route("GET", "/v1/meetings/{id}/notes/{kind}",
        [](MeetingStore::Impl& impl, const std::string& user, const Request& request, const json&) {
          return impl.readNote(user, request.pathParams.at("id"), request.pathParams.at("kind"));
        });
  route("PATCH", "/v1/meetings/{id}/notes/{kind}",
        [](MeetingStore::Impl& impl, const std::string& user, const Request& request,
           const json& body) {
          return impl.saveNote(user, request.pathParams.at("id"), request.pathParams.at("kind"),
                               body);
        });
  // The caller gets the same store the handlers use, so what a test sets is seen by the next
  // request.
  return store;
}

}  // namespace norvale::servicedouble
