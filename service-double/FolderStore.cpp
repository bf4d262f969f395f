/*
 * Keeps spaces, folders and the filing of meetings in memory and answers container requests from
 * them. Handle takes the lock, answerLocked picks the Impl method by method and path, and
 * membership changes are queued and told to the listener after the lock is released. The tree has
 * two levels below a space, a folder and its children, and several methods rely on that depth. A
 * move or deletion needs a token from an earlier preview with the same body. Seeding methods write
 * the same maps directly, without notices or change counts.
 */
#include "service-double/FolderStore.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/StrictJSON.h"
#include "service-double/RouteHelpers.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;
using route_helpers::canonicalUUID;

// The owner of every TEAM space: a colleague, so the fixture user only reads.
constexpr char kTeamOwner[] = "00000000-0000-4000-8000-00000000e001";
constexpr char kMoveNotice[] =
    "移動後もノートや資料との関連を保持します。表示できない項目の内容や件数は表示しません。";
constexpr char kDeleteWarning[] =
    "このフォルダーと子フォルダー、フォルダー内の資料を削除します。ノートの内容は残ります。このフォ"
    "ルダー経由の共有と未送信の連携処理は停止します。送信済みの連携処理は取り消せません。表示できな"
    "い項目の内容や件数は表示しません。";
// The deletion token's tag, the one the client's check expects.
constexpr char kDeleteTag[] = "dl1";

// The changeShape check compares a body's size with this array's 14 entries, so adding a key here
// makes bodies without it refused, for previews as well as changes.
constexpr const char* kChangeKeys[] = {
    "workspace_id",  "kind",       "action",          "id",
    "name",          "meeting_id", "member_user_ids", "expected_version",
    "preview_token", "parent_id",  "space_id",        "space_kind",
    "icon",          "description"};

std::string newContainerID() {
  return crypto::UUID::random().lowercaseString();
}

// A cursor for the page starting at `offset`, with the characters a client
// must percent-encode.
std::string containerCursorAt(std::size_t offset) {
  // Offset 100 becomes "o&n+100%2B#". The "%2B" is literal text in the cursor, so a client that
  // decodes it once too often sends back something that no longer matches.
  return "o&n+" + std::to_string(offset) + "%2B#";
}

// No cursor means offset 0; none is returned only for a malformed one. Whether the offset lies
// within the list is for the caller to check.
std::optional<std::size_t> containerCursorOffset(const std::map<std::string, std::string>& query) {
  const auto found = query.find("cursor");
  if (found == query.end()) return 0;
  const std::string& cursor = found->second;
  // Four characters before the number and four after it leave nine as the shortest cursor. From
  // "o&n+100%2B#", eleven long, the three characters at index 4 are "100".
  if (cursor.size() < 9 || !cursor.starts_with("o&n+") || !cursor.ends_with("%2B#")) {
    return std::nullopt;
  }
  const std::string digits = cursor.substr(4, cursor.size() - 8);
  // Checked before the conversion, because std::stoul throws on text without digits and on
  // overflow; six digits fit easily.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
      digits.size() > 6) {
    return std::nullopt;
  }
  return std::stoul(digits);
}

std::string previewTimeText(std::chrono::system_clock::time_point time) {
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Whole seconds and the rest are formatted apart: 1500 ms after the epoch gives
  // "1970-01-01T00:00:01.500Z".
  const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(milliseconds % 1000));
  return text;
}

// "<tag>.<16 hex>.<part>.<43 base64url>" made from random bytes.
std::string previewProofToken(const std::string& tag) {
  const std::string a = crypto::sha256Hex(newContainerID());
  const std::string b = crypto::sha256Hex(newContainerID());
  std::string last;
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // The hash has 64 hexadecimal digits, so 43 can be read. Each digit's character code modulo 64
  // picks a letter: '0' has code 48 and gives 'w'.
  for (int i = 0; i < 43; ++i) last += kAlphabet[static_cast<unsigned char>(b[i]) % 64];
  return tag + "." + a.substr(0, 16) + "." + "p" + a.substr(16, 8) + "." + last;
}

FolderStore::Answer folderRefusal(int status, std::string code) {
  return FolderStore::Answer{status, nullptr, std::move(code)};
}

}  // namespace

class FolderStore::Impl {
 public:
  // `record` always holds the full set of capabilities; project narrows a copy for the answer.
  // `order` is the creation sequence that lists sort by.
  struct Container {
    json record;  // the management-v3 record
    std::string workspace;
    int order = 0;
  };
  // `body` is the previewed request with its token set to null, the form in which spendPreview
  // compares the change that uses it.
  struct Preview {
    json body;
    std::chrono::system_clock::time_point expiresAt;
  };

  // The parameter hides the member of the same name, hence `this->`. An empty clock is replaced by
  // the system clock, so later code can call it without a check.
  explicit Impl(Clock clock) : clock(std::move(clock)) {
    if (!this->clock) this->clock = [] { return std::chrono::system_clock::now(); };
  }

  mutable std::mutex mutex;
  Clock clock;
  std::map<std::string, Container> containers;
  int nextOrder = 0;
  std::map<std::string, std::string> privateSpaces;      // workspace/user -> space id
  std::map<std::string, std::string> teamSpaces;         // workspace -> space id
  std::map<std::string, std::vector<Meeting>> meetings;  // workspace -> notes
  // Meeting id to the ids of the folders it is filed in. The key holds no workspace, so meeting
  // ids have to be unique across workspaces.
  std::map<std::string, std::set<std::string>> memberships;
  std::map<std::string, Preview> previews;  // token -> preview
  std::chrono::seconds previewLifetime{120};
  int applied = 0;
  std::function<void(const std::string&, const std::set<std::string>&)> membershipChanged;
  // Filled under the lock by setMembership and by deletions, and emptied by deliverNotices at the
  // end of the same handle call.
  std::vector<std::pair<std::string, std::set<std::string>>> notices;

  // The `manage` flag stands for six capabilities at once; creating roots and children is decided
  // separately, because a space allows these without being renamable or movable.
  static json capabilities(bool createRoot, bool manage, bool createChild) {
    return {{"can_create_root", createRoot},   {"can_rename", manage},
            {"can_add_meeting", manage},       {"can_remove_meeting", manage},
            {"can_create_child", createChild}, {"can_move", manage},
            {"can_update_metadata", manage},   {"can_delete", manage}};
  }

  Container& add(json record, const std::string& workspace) {
    // Copied out before the record is moved from. An id that exists already is overwritten and
    // gets a new place in the order.
    const std::string id = record["id"];
    Container& container = containers[id];
    container.record = std::move(record);
    container.workspace = workspace;
    container.order = nextOrder++;
    return container;
  }

  // The space is created on first use and found again by workspace and user afterwards, so
  // repeated calls return the same id.
  std::string spaceFor(const std::string& workspace, const std::string& user) {
    const std::string key = workspace + "/" + user;
    if (const auto found = privateSpaces.find(key); found != privateSpaces.end()) {
      return found->second;
    }
    const std::string id = newContainerID();
    add({{"id", id},
         {"kind", "SPACE"},
         {"name", "マイスペース"},
         {"version", 1},
         {"member_user_ids", json::array({user})},
         {"parent_id", nullptr},
         {"space_id", nullptr},
         {"space_kind", "PRIVATE"},
         {"icon", nullptr},
         {"description", nullptr},
         {"effective_acl_source_id", id},
         {"owner_id", user},
         {"capabilities", capabilities(true, false, true)}},
        workspace);
    privateSpaces[key] = id;
    return id;
  }

  // One team space for each workspace, owned by the colleague. All its capabilities are false, so
  // creating a folder at its root is refused.
  std::string teamSpace(const std::string& workspace) {
    if (const auto found = teamSpaces.find(workspace); found != teamSpaces.end()) {
      return found->second;
    }
    const std::string id = newContainerID();
    add({{"id", id},
         {"kind", "SPACE"},
         {"name", "チーム"},
         {"version", 1},
         {"member_user_ids", json::array()},
         {"parent_id", nullptr},
         {"space_id", nullptr},
         {"space_kind", "TEAM"},
         {"icon", nullptr},
         {"description", nullptr},
         {"effective_acl_source_id", id},
         {"owner_id", kTeamOwner},
         {"capabilities", capabilities(false, false, false)}},
        workspace);
    teamSpaces[workspace] = id;
    return id;
  }

  // Child creation is allowed only for a folder without a parent. This keeps the tree at two
  // levels, on which children, subtree and checkMoveTarget depend.
  json folderRecord(const std::string& id, const std::string& name, const std::string& space,
                    const std::optional<std::string>& parent, const std::string& owner,
                    bool manage) {
    return {{"id", id},
            {"kind", "FOLDER"},
            {"name", name},
            {"version", 1},
            {"member_user_ids", json::array()},
            {"parent_id", parent ? json(*parent) : json(nullptr)},
            {"space_id", space},
            {"space_kind", nullptr},
            {"icon", nullptr},
            {"description", nullptr},
            {"effective_acl_source_id", space},
            {"owner_id", owner},
            {"capabilities", capabilities(false, manage, manage && !parent)}};
  }

  bool visible(const Container& container, const std::string& workspace,
               const std::string& user) const {
    if (container.workspace != workspace) return false;
    const json& record = container.record;
    // Access is decided by the space: a folder is looked up through its `space_id`, a space
    // through its own id. A private space and what is in it are visible to its owner alone, any
    // other space to each user of the workspace.
    const std::string space = record["kind"] == "SPACE" ? record["id"].get<std::string>()
                                                        : record["space_id"].get<std::string>();
    const auto found = containers.find(space);
    if (found == containers.end()) return false;
    const json& spaceRecord = found->second.record;
    return spaceRecord["space_kind"] != "PRIVATE" || spaceRecord["owner_id"] == user;
  }

  // The record as `projection` shows it.
  static json project(json record, const std::optional<std::string>& projection) {
    // The record is taken by value, so the stored one keeps its eight capabilities. Without a
    // known projection four are shown, with management-v2 seven and with management-v3 eight.
    std::vector<std::string> keep = {"can_create_root", "can_rename", "can_add_meeting",
                                     "can_remove_meeting"};
    if (projection == "management-v2" || projection == "management-v3") {
      keep.insert(keep.end(), {"can_create_child", "can_move", "can_update_metadata"});
    }
    if (projection == "management-v3") keep.push_back("can_delete");
    json capabilities = json::object();
    for (const std::string& key : keep) capabilities[key] = record["capabilities"][key];
    record["capabilities"] = std::move(capabilities);
    return record;
  }

  std::vector<const Container*> ordered(const std::string& workspace, const std::string& user) {
    std::vector<const Container*> list;
    for (const auto& [id, container] : containers) {
      if (visible(container, workspace, user)) list.push_back(&container);
    }
    // Spaces come first, then folders, each in creation order. The order values differ, so a
    // cursor's offset means the same place as long as nothing is added or removed.
    std::sort(list.begin(), list.end(), [](const Container* a, const Container* b) {
      const bool aSpace = a->record["kind"] == "SPACE";
      const bool bSpace = b->record["kind"] == "SPACE";
      if (aSpace != bSpace) return aSpace;
      return a->order < b->order;
    });
    return list;
  }

  // Direct children only, in id order. The null parent of a space or root folder never equals an
  // id.
  std::vector<std::string> children(const std::string& folder) const {
    std::vector<std::string> ids;
    for (const auto& [id, container] : containers) {
      if (container.record["parent_id"] == folder) ids.push_back(id);
    }
    return ids;
  }

  // Gives null both for an unknown id and for one the user may not see, so the callers' answers do
  // not tell the two apart.
  Container* reach(const std::string& id, const std::string& workspace, const std::string& user) {
    const auto found = containers.find(id);
    if (found == containers.end() || !visible(found->second, workspace, user)) return nullptr;
    return &found->second;
  }

  Answer list(const std::string& user, const std::map<std::string, std::string>& query,
              const std::optional<std::string>& projection) {
    const auto workspace = query.find("workspace_id");
    // Counting the parameters refuses unknown ones: workspace_id and limit make two, a cursor
    // makes three.
    const std::size_t expected = query.contains("cursor") ? 3 : 2;
    const std::optional<std::size_t> offset = containerCursorOffset(query);
    if (workspace == query.end() || query.size() != expected || !query.contains("limit") ||
        query.at("limit") != "100") {
      return folderRefusal(400, "INVALID_REQUEST");
    }
    if (!offset) return folderRefusal(400, "INVALID_CURSOR");
    const std::vector<const Container*> all = ordered(workspace->second, user);
    // An offset equal to the size is accepted and gives an empty page; only one beyond it is
    // refused.
    if (*offset > all.size()) return folderRefusal(400, "INVALID_CURSOR");
    json items = json::array();
    for (std::size_t i = *offset; i < all.size() && i < *offset + 100; ++i) {
      items.push_back(project(all[i]->record, projection));
    }
    // Computed before `items` is moved into the answer. With 230 records and offset 200 the page
    // holds 30, so the next offset is 230 and the cursor is null.
    const std::size_t next = *offset + items.size();
    return {200,
            {{"items", std::move(items)},
             {"next_cursor", next < all.size() ? json(containerCursorAt(next)) : json(nullptr)}},
            ""};
  }

  // A navigation node: the record's seven catalogue keys.
  static json catalogNode(const json& record) {
    return {{"id", record["id"]},
            {"kind", record["kind"]},
            {"name", record["name"]},
            {"version", record["version"]},
            {"parent_id", record["parent_id"]},
            {"space_id", record["space_id"]},
            {"icon", record["icon"]}};
  }

  // The catalogue cursor of the page at `offset` of one scope: "c1.<offset>.<scope tag>",
  // so that a cursor of another list is refused as CURSOR_INVALID.
  static std::string catalogCursor(std::size_t offset, const std::string& tag) {
    return "c1." + std::to_string(offset) + "." + tag;
  }

  Answer catalog(const std::string& user, const std::map<std::string, std::string>& query,
                 const std::optional<std::string>& projection) {
    // This list exists for one projection only; management-v3 is refused too.
    if (projection != "management-v2") return folderRefusal(400, "INVALID_REQUEST");
    for (const auto& [name, value] : query) {
      if (name != "workspace_id" && name != "scope" && name != "limit" && name != "parent_id" &&
          name != "cursor" && name != "seek_id")
        return folderRefusal(400, "INVALID_REQUEST");
    }
    const auto workspace = query.find("workspace_id");
    const auto scope = query.find("scope");
    const auto limit = query.find("limit");
    // The last condition ties the parameters together: ROOTS must come without a parent_id and
    // CHILDREN must come with one.
    if (workspace == query.end() || scope == query.end() || limit == query.end() ||
        limit->second != "25" || (scope->second != "ROOTS" && scope->second != "CHILDREN") ||
        (scope->second == "ROOTS") == query.contains("parent_id"))
      return folderRefusal(400, "INVALID_REQUEST");
    const bool roots = scope->second == "ROOTS";
    json container;
    std::vector<const Container*> items;
    std::string tag;
    if (roots) {
      const auto found = privateSpaces.find(workspace->second + "/" + user);
      // A user without a private space gets a null container and no items. Reading the catalogue
      // does not create the space; the personal-space request does.
      if (found == privateSpaces.end()) {
        container = nullptr;
      } else {
        container = catalogNode(containers.at(found->second).record);
        for (const Container* entry : ordered(workspace->second, user)) {
          const json& record = entry->record;
          if (record["kind"] == "FOLDER" && record["parent_id"].is_null() &&
              record["space_id"] == found->second)
            items.push_back(entry);
        }
      }
      tag = "roots";
    } else {
      // Only a root folder can be opened, since a child has no children of its own. Spaces and
      // children are answered as not found.
      Container* folder = reach(query.at("parent_id"), workspace->second, user);
      if (folder == nullptr || folder->record["kind"] != "FOLDER" ||
          !folder->record["parent_id"].is_null())
        return folderRefusal(404, "NOT_FOUND");
      container = catalogNode(folder->record);
      for (const Container* entry : ordered(workspace->second, user))
        if (entry->record["parent_id"] == query.at("parent_id")) items.push_back(entry);
      // The beginning of the parent's id makes the tag differ between folders, so a cursor from
      // one folder's children is refused for another's.
      tag = "children" + query.at("parent_id").substr(0, 8);
    }
    // A cursor wins over seek_id, and an unknown seek_id leaves the first page. A folder at index
    // 60 gives 60 / 25 * 25 = 50. The offset is a multiple of 25 on each path, so taking 25 from a
    // positive one for the previous page cannot wrap below zero.
    std::size_t offset = 0;
    if (const auto cursor = query.find("cursor"); cursor != query.end()) {
      const std::string& text = cursor->second;
      const std::size_t first = text.find('.');
      const std::size_t second = text.find('.', first + 1);
      // In "c1.50.roots" the dots are at 2 and 5, and the two characters at index 3 are "50". If a
      // dot is missing, the digits stay empty and the next check refuses the cursor.
      const std::string digits =
          first == 2 && second != std::string::npos ? text.substr(3, second - 3) : "";
      // The order matters: emptiness, length and digits are tested before std::stoul runs, so it
      // cannot throw. An offset has to name an existing item and the start of a page: 50 needs at
      // least 51 items.
      if (!text.starts_with("c1.") || digits.empty() || digits.size() > 6 ||
          digits.find_first_not_of("0123456789") != std::string::npos ||
          text.substr(second + 1) != tag || std::stoul(digits) >= items.size() ||
          std::stoul(digits) % 25 != 0)
        return folderRefusal(400, "CURSOR_INVALID");
      offset = std::stoul(digits);
    } else if (const auto seek = query.find("seek_id"); seek != query.end()) {
      // The page that holds the folder just made.
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i]->record["id"] == seek->second) offset = i / 25 * 25;
    }
    json page = json::array();
    for (std::size_t i = offset; i < items.size() && i < offset + 25; ++i)
      page.push_back(catalogNode(items[i]->record));
    // Taken before `page` is moved from; the two cursors then refer to the same scope through the
    // tag.
    const std::size_t next = offset + page.size();
    return {
        200,
        {{"scope", scope->second},
         {"scope_container", std::move(container)},
         {"items", std::move(page)},
         {"visible_count", items.size()},
         {"previous_cursor", offset > 0 ? json(catalogCursor(offset - 25, tag)) : json(nullptr)},
         {"next_cursor", next < items.size() ? json(catalogCursor(next, tag)) : json(nullptr)}},
        ""};
  }

  Answer destinations(const std::string& user, const std::string& id,
                      const std::map<std::string, std::string>& query) {
    const auto workspace = query.find("workspace_id");
    if (workspace == query.end() || !query.contains("query") || !query.contains("limit") ||
        query.at("limit") != "50") {
      return folderRefusal(400, "INVALID_REQUEST");
    }
    for (const auto& [name, value] : query) {
      // "version" is tolerated and ignored, as the service does.
      if (name != "workspace_id" && name != "query" && name != "limit" && name != "cursor" &&
          name != "version") {
        return folderRefusal(400, "INVALID_REQUEST");
      }
    }
    Container* folder = reach(id, workspace->second, user);
    if (folder == nullptr || folder->record["kind"] != "FOLDER")
      return folderRefusal(404, "NOT_FOUND");
    const std::optional<std::size_t> offset = containerCursorOffset(query);
    if (!offset) return folderRefusal(400, "INVALID_CURSOR");
    const json& record = folder->record;
    const std::string space = record["space_id"];
    // Where the folder is now: its space when it has no parent, otherwise the parent. The matching
    // row is marked "is_current" rather than left out.
    const json location = record["parent_id"].is_null() ? record["space_id"] : record["parent_id"];
    // A folder with children can only stand directly in its space. Under another folder its
    // children would form a third level.
    const bool hasChildren = !children(id).empty();
    std::vector<json> rows;
    for (const Container* candidate : ordered(workspace->second, user)) {
      const json& other = candidate->record;
      if (other["id"] == id) continue;
      const bool spaceRow = other["kind"] == "SPACE";
      // A space is offered only if it is the folder's own. Another folder qualifies if it is in
      // the same space, has no parent, and the moved folder has no children, the same rules
      // checkMoveTarget applies later.
      if (spaceRow ? other["id"] != space
                   : (other["space_id"] != space || !other["parent_id"].is_null() || hasChildren)) {
        continue;
      }
      const std::string label = other["name"];
      // The match is on exact bytes anywhere in the name, so upper and lower case count as
      // different.
      if (label.find(query.at("query")) == std::string::npos) continue;
      rows.push_back({{"id", other["id"]},
                      {"kind", other["kind"]},
                      {"label", label},
                      {"parent_id", nullptr},
                      {"space_id", spaceRow ? json(nullptr) : other["space_id"]},
                      {"version", other["version"]},
                      {"is_current", other["id"] == location}});
    }
    return page(rows, *offset, 50);
  }

  // Shared by the lists of rows built in full beforehand. With 120 rows, size 50 and offset 100,
  // it returns 20 rows and a null cursor.
  static Answer page(const std::vector<json>& rows, std::size_t offset, std::size_t size) {
    if (offset > rows.size()) return folderRefusal(400, "INVALID_CURSOR");
    json items = json::array();
    for (std::size_t i = offset; i < rows.size() && i < offset + size; ++i)
      items.push_back(rows[i]);
    const std::size_t next = offset + items.size();
    return {200,
            {{"items", std::move(items)},
             {"next_cursor", next < rows.size() ? json(containerCursorAt(next)) : json(nullptr)}},
            ""};
  }

  Answer candidates(const std::string& user, const std::string& id,
                    const std::map<std::string, std::string>& query) {
    const auto workspace = query.find("workspace_id");
    // The required parameters are workspace_id, query and limit; a cursor is the fourth, and
    // anything more is refused.
    const std::size_t expected = query.contains("cursor") ? 4 : 3;
    if (workspace == query.end() || query.size() != expected || !query.contains("query") ||
        !query.contains("limit") || query.at("limit") != "50") {
      return folderRefusal(400, "INVALID_REQUEST");
    }
    Container* folder = reach(id, workspace->second, user);
    if (folder == nullptr || folder->record["kind"] != "FOLDER")
      return folderRefusal(404, "NOT_FOUND");
    const std::optional<std::size_t> offset = containerCursorOffset(query);
    if (!offset) return folderRefusal(400, "INVALID_CURSOR");
    std::vector<json> rows;
    // Indexing creates an empty entry for an unknown workspace, so such a request ends in an empty
    // list instead of an error.
    for (const Meeting& meeting : meetings[workspace->second]) {
      if (meeting.title.find(query.at("query")) == std::string::npos) continue;
      // Meetings already in the folder are listed too, with "is_member" true. Filing in a child
      // folder does not count as membership here.
      rows.push_back({{"id", meeting.id},
                      {"label", meeting.title},
                      {"is_member", memberships[meeting.id].contains(id)}});
    }
    return page(rows, *offset, 50);
  }

  // One level of children is enough, as the tree goes no deeper. An unknown folder gives a set
  // with just its own id, which matches no filed meeting.
  std::set<std::string> scopeOf(const std::string& folder, bool descendants) const {
    std::set<std::string> ids = {folder};
    if (descendants) {
      for (const std::string& child : children(folder)) ids.insert(child);
    }
    return ids;
  }

  Answer notes(const std::map<std::string, std::string>& query) {
    const auto workspace = query.find("workspace_id");
    const auto folder = query.find("scope_id");
    if (workspace == query.end() || folder == query.end() || !query.contains("scope_kind") ||
        query.at("scope_kind") != "FOLDER") {
      return folderRefusal(400, "INVALID_REQUEST");
    }
    const auto mode = query.find("folder_membership");
    // Only the exact value DESCENDANTS widens the scope; with the parameter absent or different,
    // just the folder's own notes are listed.
    const std::set<std::string> scope =
        scopeOf(folder->second, mode != query.end() && mode->second == "DESCENDANTS");
    const std::optional<std::size_t> offset = containerCursorOffset(query);
    if (!offset) return folderRefusal(400, "INVALID_CURSOR");
    std::vector<json> rows;
    for (const Meeting& meeting : meetings[workspace->second]) {
      const std::set<std::string>& folders = memberships[meeting.id];
      // One common folder is enough, and a note filed in both a folder and its child still gives a
      // single row because the loop runs over meetings.
      const bool inside = std::any_of(folders.begin(), folders.end(),
                                      [&](const std::string& id) { return scope.contains(id); });
      if (!inside) continue;
      rows.push_back({{"id", meeting.id},
                      {"title", meeting.title},
                      {"lifecycle", "ACTIVE"},
                      {"can_manage", true},
                      {"folder_ids", folders},
                      {"timezone", "Asia/Tokyo"},
                      {"author", {{"user_id", kTeamOwner}, {"display_name", "同僚"}}},
                      {"occurred_at", "2026-12-01T10:00:00+09:00"},
                      {"created_at", "2026-12-01T01:00:00Z"}});
    }
    return page(rows, *offset, 50);
  }

  // The change body every write and preview carries: exactly its keys.
  static bool changeShape(const json& body, const std::string& workspace) {
    // Equal size and each listed key present together mean exactly these keys, so no separate
    // search for unknown ones is needed. Later code can index the body without testing for a key.
    if (!body.is_object() || body.size() != std::size(kChangeKeys)) return false;
    for (const char* key : kChangeKeys) {
      if (!body.contains(key)) return false;
    }
    // Shape covers only what all actions share; the callers check the action, ids, names and
    // targets, each with its own refusal.
    return body["workspace_id"] == workspace && body["kind"] == "FOLDER" &&
           body["member_user_ids"] == json::array() && body["expected_version"].is_number_integer();
  }

  static bool nameOK(const json& name) {
    if (!name.is_string()) return false;
    const std::string& text = name.get_ref<const std::string&>();
    // The limit is in bytes, not characters: with three bytes each, 133 Japanese characters fit
    // and 134, or 402 bytes, do not.
    if (text.empty() || text.size() > 400) return false;
    // The loop variable has to be unsigned. Where char is signed, the bytes of a non-ASCII
    // character would be negative and fall below 0x20.
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7F) return false;
    }
    // U+0085 (NEL, "\xC2\x85") is a control character too.
    return text.find("\xC2\x85") == std::string::npos && text.front() != ' ' && text.back() != ' ';
  }

  // Runs for the preview and again when the move is applied, since in between the target may have
  // been moved or deleted, or the folder may have got a child. None means that the target is fine.
  std::optional<Answer> checkMoveTarget(const std::string& user, const json& body,
                                        const Container& folder) {
    const json& space = body["space_id"];
    const json& parent = body["parent_id"];
    // A move stays within its space; a null parent means directly under it.
    if (!canonicalUUID(space) || space != folder.record["space_id"]) {
      return folderRefusal(422, "INVALID_CONTAINER_CHANGE");
    }
    if (!parent.is_null()) {
      Container* target = reach(parent.get<std::string>(), folder.workspace, user);
      // The target has to be a root folder of the same space and not the folder itself, and the
      // moved folder must be without children, or the tree would get a third level.
      if (target == nullptr || target->record["kind"] != "FOLDER" ||
          !target->record["parent_id"].is_null() || target->record["space_id"] != space ||
          parent == folder.record["id"] || !children(folder.record["id"]).empty()) {
        return folderRefusal(422, "INVALID_CONTAINER_CHANGE");
      }
    }
    return std::nullopt;
  }

  // The folder and its children, which is the whole subtree at this depth.
  std::set<std::string> subtree(const std::string& id) const {
    std::set<std::string> ids = {id};
    for (const std::string& child : children(id)) ids.insert(child);
    return ids;
  }

  // Checks a move or deletion as change would, but alters no folder: it stores the body under a
  // new token and reports what would be affected.
  Answer preview(const std::string& user, const json& body,
                 const std::optional<std::string>& projection) {
    (void)projection;
    if (!body.is_object() || !body.contains("workspace_id") || !body["workspace_id"].is_string() ||
        !changeShape(body, body["workspace_id"])) {
      return folderRefusal(400, "INVALID_REQUEST");
    }
    const std::string action = body["action"].is_string() ? body["action"].get<std::string>() : "";
    if (action != "MOVE" && action != "DELETE") return folderRefusal(400, "INVALID_REQUEST");
    if (!canonicalUUID(body["id"])) return folderRefusal(400, "INVALID_REQUEST");
    Container* folder = reach(body["id"], body["workspace_id"], user);
    if (folder == nullptr || folder->record["kind"] != "FOLDER")
      return folderRefusal(404, "NOT_FOUND");
    if (!folder->record["capabilities"][action == "MOVE" ? "can_move" : "can_delete"].get<bool>()) {
      return folderRefusal(403, "CONTAINER_PERMISSION_DENIED");
    }
    // Tested before a token is made, so a client with an old copy of the folder has to reload it
    // first.
    if (body["expected_version"] != folder->record["version"]) {
      return folderRefusal(409, "CONTAINER_VERSION_CONFLICT");
    }
    if (action == "MOVE") {
      if (std::optional<Answer> refusal = checkMoveTarget(user, body, *folder)) return *refusal;
    }
    const auto expiresAt = clock() + previewLifetime;
    const std::string token = previewProofToken(action == "MOVE" ? "v1" : kDeleteTag);
    // The token is blanked because the change will carry the real one. spendPreview blanks it in
    // the same way, and the two bodies can then be compared as a whole.
    json stored = body;
    stored["preview_token"] = nullptr;
    previews[token] = Preview{stored, expiresAt};
    // A move touches just the folder, while a deletion takes its children along, so their notes
    // are counted as affected as well.
    const std::set<std::string> folders = action == "MOVE"
                                              ? std::set<std::string>{body["id"].get<std::string>()}
                                              : subtree(body["id"]);
    // A set, so a note filed in both the folder and its child is reported once.
    std::set<std::string> notes;
    for (const auto& [meeting, filed] : memberships) {
      for (const std::string& id : filed) {
        if (folders.contains(id)) notes.insert(meeting);
      }
    }
    const std::string hash = crypto::sha256Hex(token);
    if (action == "MOVE") {
      return {200,
              {{"id", body["id"]},
               {"token", token},
               {"hash", hash},
               {"expires_at", previewTimeText(expiresAt)},
               {"warnings", json::array({kMoveNotice})},
               {"affected_meeting_ids", notes},
               {"affected_folder_ids", folders},
               {"affected_folder_document_ids", json::array()}},
              ""};
    }
    return {200,
            {{"action", "DELETE"},
             {"id", body["id"]},
             {"token", token},
             {"hash", hash},
             {"expires_at", previewTimeText(expiresAt)},
             {"affected_folder_ids", folders},
             {"affected_meeting_ids", notes},
             {"affected_folder_document_ids", json::array()},
             {"warnings", json::array({kDeleteWarning})}},
            ""};
  }

  // The preview a MOVE or DELETE carries, checked against its body.
  std::optional<Answer> spendPreview(const json& body) {
    // A token may be used once, before it expires and with the previewed body. The checks run in
    // this order so that each cause has its own code.
    const json& token = body["preview_token"];
    if (!token.is_string()) return folderRefusal(400, "CONTAINER_PREVIEW_REQUIRED");
    const auto found = previews.find(token.get<std::string>());
    if (found == previews.end()) return folderRefusal(400, "CONTAINER_PREVIEW_INVALID");
    // The moment of expiry already counts as expired: with a lifetime of 120 seconds, a change
    // after 119 passes and one after exactly 120 is refused. The entry stays, so a retry gets 410
    // again.
    if (found->second.expiresAt <= clock()) return folderRefusal(410, "CONTAINER_PREVIEW_EXPIRED");
    json unsigned_ = body;
    unsigned_["preview_token"] = nullptr;
    // Any difference counts, such as another parent_id than the one previewed. The preview is not
    // used up by this refusal, and the right body can still spend it.
    if (unsigned_ != found->second.body) return folderRefusal(409, "CONTAINER_PREVIEW_STALE");
    // Erased before the action is carried out, so a move refused after this point needs a new
    // preview.
    previews.erase(found);
    return std::nullopt;
  }

  void setMembership(const std::string& meeting, const std::set<std::string>& folders) {
    // The map and the notice have to change together, or the listener's copy of a meeting's
    // folders would drift from this one.
    memberships[meeting] = folders;
    notices.emplace_back(meeting, folders);
  }

  // Tells the membership listener, outside the lock: it takes other
  // stores' locks, which may call back into this one.
  void deliverNotices(std::unique_lock<std::mutex>& lock) {
    // Notices and listener are taken while the lock is held, since another thread may change both
    // once it is released. The caller's lock is left open on return, so nothing guarded may be
    // touched afterwards.
    std::vector<std::pair<std::string, std::set<std::string>>> pending;
    pending.swap(notices);
    const auto listener = membershipChanged;
    lock.unlock();
    if (listener) {
      for (const auto& [meeting, folders] : pending) listener(meeting, folders);
    }
  }

  Answer change(const std::string& user, const json& body,
                const std::optional<std::string>& projection) {
    if (!body.is_object() || !body.contains("workspace_id") || !body["workspace_id"].is_string() ||
        !changeShape(body, body["workspace_id"])) {
      return folderRefusal(400, "INVALID_REQUEST");
    }
    const std::string workspace = body["workspace_id"];
    const std::string action = body["action"].is_string() ? body["action"].get<std::string>() : "";
    // Creation is handled apart because no folder exists yet to load or compare: the id must be
    // null and the expected version 0.
    if (action == "CREATE") {
      if (!body["id"].is_null() || body["expected_version"] != 0 || !nameOK(body["name"]) ||
          !canonicalUUID(body["space_id"])) {
        return folderRefusal(422, "INVALID_CONTAINER_CHANGE");
      }
      Container* space = reach(body["space_id"], workspace, user);
      if (space == nullptr || space->record["kind"] != "SPACE")
        return folderRefusal(404, "NOT_FOUND");
      std::optional<std::string> parent;
      // The permission comes from where the folder will stand: a parent must allow children,
      // otherwise the space must allow roots. The parent itself has to be a root folder of the
      // named space.
      if (!body["parent_id"].is_null()) {
        Container* parentFolder =
            canonicalUUID(body["parent_id"]) ? reach(body["parent_id"], workspace, user) : nullptr;
        if (parentFolder == nullptr || parentFolder->record["kind"] != "FOLDER" ||
            parentFolder->record["space_id"] != body["space_id"] ||
            !parentFolder->record["parent_id"].is_null()) {
          return folderRefusal(422, "INVALID_CONTAINER_CHANGE");
        }
        if (!parentFolder->record["capabilities"]["can_create_child"].get<bool>()) {
          return folderRefusal(403, "CONTAINER_PERMISSION_DENIED");
        }
        parent = body["parent_id"].get<std::string>();
      } else if (!space->record["capabilities"]["can_create_root"].get<bool>()) {
        return folderRefusal(403, "CONTAINER_PERMISSION_DENIED");
      }
      json record =
          folderRecord(newContainerID(), body["name"], body["space_id"], parent, user, true);
      // A value that is not a string is passed over, so the icon and description stay null as
      // folderRecord set them.
      if (body["icon"].is_string()) record["icon"] = body["icon"];
      if (body["description"].is_string()) record["description"] = body["description"];
      ++applied;
      // The stored record keeps all capabilities; project works on a copy for the answer.
      return {200, project(add(std::move(record), workspace).record, projection), ""};
    }
    if (!canonicalUUID(body["id"])) return folderRefusal(400, "INVALID_REQUEST");
    Container* folder = reach(body["id"], workspace, user);
    if (folder == nullptr || folder->record["kind"] != "FOLDER")
      return folderRefusal(404, "NOT_FOUND");
    json& record = folder->record;
    const json& can = record["capabilities"];
    // Compared before the permission checks below, so an outdated version on a read-only folder
    // gives 409 rather than 403.
    if (body["expected_version"] != record["version"]) {
      return folderRefusal(409, "CONTAINER_VERSION_CONFLICT");
    }
    if (action == "RENAME") {
      if (!can["can_rename"].get<bool>()) return folderRefusal(403, "CONTAINER_PERMISSION_DENIED");
      if (!nameOK(body["name"])) return folderRefusal(422, "INVALID_CONTAINER_CHANGE");
      record["name"] = body["name"];
    } else if (action == "UPDATE_METADATA") {
      if (!can["can_update_metadata"].get<bool>()) {
        return folderRefusal(403, "CONTAINER_PERMISSION_DENIED");
      }
      // The name has a separate action, and a body that brings one here is refused instead of
      // having it ignored.
      if (!body["name"].is_null()) return folderRefusal(422, "INVALID_CONTAINER_CHANGE");
      if (body["icon"].is_string()) {
        // Null leaves the icon as it is, an empty string clears it to null, and other text
        // replaces it. The description follows the same rule.
        record["icon"] = body["icon"] == "" ? json(nullptr) : body["icon"];
      }
      if (body["description"].is_string()) {
        record["description"] = body["description"] == "" ? json(nullptr) : body["description"];
      }
    } else if (action == "ADD_MEETING" || action == "REMOVE_MEETING") {
      const bool add = action == "ADD_MEETING";
      if (!can[add ? "can_add_meeting" : "can_remove_meeting"].get<bool>()) {
        return folderRefusal(403, "CONTAINER_PERMISSION_DENIED");
      }
      const json& meeting = body["meeting_id"];
      const std::vector<Meeting>& notes = meetings[workspace];
      // The meeting has to belong to the workspace of the request; one known only elsewhere is not
      // found.
      if (!canonicalUUID(meeting) ||
          std::none_of(notes.begin(), notes.end(),
                       [&](const Meeting& note) { return json(note.id) == meeting; })) {
        return folderRefusal(404, "NOT_FOUND");
      }
      // Works on a copy and hands the complete set over, as the listener expects the full list and
      // not the difference. Adding a meeting twice leaves the set alike but still raises the
      // folder's version and sends a notice.
      std::set<std::string> folders = memberships[meeting];
      if (add) {
        folders.insert(body["id"].get<std::string>());
      } else {
        folders.erase(body["id"].get<std::string>());
      }
      setMembership(meeting, folders);
    } else if (action == "MOVE") {
      if (!can["can_move"].get<bool>()) return folderRefusal(403, "CONTAINER_PERMISSION_DENIED");
      // The preview is spent first and the target is checked again after it, because the tree may
      // have changed since the preview was made.
      if (std::optional<Answer> refusal = spendPreview(body)) return *refusal;
      if (std::optional<Answer> refusal = checkMoveTarget(user, body, *folder)) return *refusal;
      record["parent_id"] = body["parent_id"];
      // Follows the new place: under a parent the folder may no longer take children, and back at
      // the root it may again.
      record["capabilities"]["can_create_child"] = body["parent_id"].is_null();
    } else if (action == "DELETE") {
      if (!can["can_delete"].get<bool>()) return folderRefusal(403, "CONTAINER_PERMISSION_DENIED");
      if (std::optional<Answer> refusal = spendPreview(body)) return *refusal;
      // Id and version are copied now because `record` refers into the container that the loop
      // erases. A folder at version 3 is reported as deleted at version 4.
      const std::string id = body["id"];
      const std::int64_t version = record["version"].get<std::int64_t>() + 1;
      for (const std::string& gone : subtree(id)) {
        containers.erase(gone);
        // The meetings stay and lose only the folder. A note filed in both a folder and its child
        // gives two notices, and the second carries the final set.
        for (auto& [meeting, folders] : memberships) {
          if (folders.erase(gone) > 0) notices.emplace_back(meeting, folders);
        }
      }
      // Returns from here rather than falling through, since the shared ending would write to a
      // record that is gone.
      ++applied;
      return {200, {{"action", "DELETE"}, {"id", id}, {"version", version}, {"deleted", true}}, ""};
    } else {
      return folderRefusal(400, "INVALID_REQUEST");
    }
    // Shared by renaming, metadata, filing and moving. A refusal has returned earlier, so the
    // version and the count rise only for a change that was made.
    record["version"] = record["version"].get<std::int64_t>() + 1;
    ++applied;
    return {200, project(record, projection), ""};
  }
};

FolderStore::FolderStore(Clock clock) : impl_(std::make_unique<Impl>(std::move(clock))) {}
FolderStore::~FolderStore() = default;

std::string FolderStore::seedWorkspace(const std::string& workspace, const std::string& user) {
  std::lock_guard lock(impl_->mutex);
  // The team space is made first and so gets the lower order, which puts it ahead of the private
  // space in a newly seeded workspace. The id returned is the private one.
  impl_->teamSpace(workspace);
  return impl_->spaceFor(workspace, user);
}

// Creates the private space when it is missing. The parent is taken as given, so the caller has to
// pass a root folder of the same space.
std::string FolderStore::addFolder(const std::string& workspace, const std::string& user,
                                   const std::string& name,
                                   const std::optional<std::string>& parent,
                                   const std::optional<std::string>& id) {
  std::lock_guard lock(impl_->mutex);
  const std::string space = impl_->spaceFor(workspace, user);
  const std::string folderID = id.value_or(newContainerID());
  impl_->add(impl_->folderRecord(folderID, name, space, parent, user, true), workspace);
  return folderID;
}

std::string FolderStore::addTeamFolder(const std::string& workspace, const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  const std::string space = impl_->teamSpace(workspace);
  const std::string id = newContainerID();
  // With `manage` false and no parent, all capabilities are false: users of the workspace can read
  // the folder, but a change to it is refused.
  impl_->add(impl_->folderRecord(id, name, space, std::nullopt, kTeamOwner, false), workspace);
  return id;
}

void FolderStore::addMeeting(const std::string& workspace, const Meeting& meeting,
                             const std::set<std::string>& folders) {
  std::lock_guard lock(impl_->mutex);
  impl_->meetings[workspace].push_back(meeting);
  // Written directly, without a notice, so the listener does not learn of seeded filings. Adding
  // the same meeting again replaces its folders but appends a second entry to the list.
  impl_->memberships[meeting.id] = folders;
}

std::set<std::string> FolderStore::meetingFolders(const std::string& meetingID) const {
  std::lock_guard lock(impl_->mutex);
  // Uses find because indexing would insert an entry, which a const method cannot do. An unknown
  // meeting has no folders.
  const auto found = impl_->memberships.find(meetingID);
  return found == impl_->memberships.end() ? std::set<std::string>{} : found->second;
}

// The locking entrance to scopeOf for other stores; code already holding the lock calls scopeOf
// itself.
std::set<std::string> FolderStore::scope(const std::string& folder, bool descendants) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->scopeOf(folder, descendants);
}

void FolderStore::onMembershipChange(
    std::function<void(const std::string&, const std::set<std::string>&)> callback) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the earlier listener, as there is room for one. It is called without the lock and may
  // therefore use this store.
  impl_->membershipChanged = std::move(callback);
}

void FolderStore::setPreviewLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(impl_->mutex);
  // Applies to previews made from now on; a stored one keeps the expiry it was given.
  impl_->previewLifetime = lifetime;
}

std::optional<nlohmann::json> FolderStore::folder(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->containers.find(id);
  if (found == impl_->containers.end()) return std::nullopt;
  // The stored record with its eight capabilities, without a projection or a check of who may see
  // it.
  return found->second.record;
}

int FolderStore::appliedChanges() const {
  std::lock_guard lock(impl_->mutex);
  // Counts successful creations, edits, filings, moves and deletions; seeded folders, previews and
  // refusals leave it alone.
  return impl_->applied;
}

int FolderStore::folderCount(const std::string& workspace) const {
  std::lock_guard lock(impl_->mutex);
  // Counts folders of each owner, children included, but not the spaces.
  return static_cast<int>(
      std::count_if(impl_->containers.begin(), impl_->containers.end(), [&](const auto& entry) {
        return entry.second.workspace == workspace && entry.second.record["kind"] == "FOLDER";
      }));
}

FolderStore::Answer FolderStore::handle(const std::string& user, const std::string& method,
                                        const std::string& path,
                                        const std::map<std::string, std::string>& query,
                                        const std::string& body,
                                        const std::optional<std::string>& projection) {
  // A unique_lock, because deliverNotices has to release it before the listener runs. The answer
  // is a value of its own and can be returned after that.
  std::unique_lock lock(impl_->mutex);
  Answer answer = answerLocked(user, method, path, query, body, projection);
  impl_->deliverNotices(lock);
  return answer;
}

// Needs the mutex held by the caller. It returns from many places, and keeping the notices in
// handle means that none of them can forget to deliver.
FolderStore::Answer FolderStore::answerLocked(const std::string& user, const std::string& method,
                                              const std::string& path,
                                              const std::map<std::string, std::string>& query,
                                              const std::string& body,
                                              const std::optional<std::string>& projection) {
  json parsed;
  if (method == "POST") {
    try {
      // Bodies are limited to 64 × 1024 = 65536 bytes. Parsing comes before the path is looked at,
      // so a malformed POST is answered with 400 even for an unknown path.
      parsed = StrictJSON::parse(body, 64 * 1024);
    } catch (const std::exception&) {
      return folderRefusal(400, "INVALID_REQUEST");
    }
  }
  if (method == "GET" && path == "/v1/meetings") return impl_->notes(query);
  if (method == "GET" && path == "/v1/containers") return impl_->list(user, query, projection);
  // Has to stand before the general prefix below, which would otherwise take "folders" for a
  // container id.
  if (method == "GET" && path == "/v1/containers/folders") {
    return impl_->catalog(user, query, projection);
  }
  if (method == "POST" && path == "/v1/containers/changes") {
    return impl_->change(user, parsed, projection);
  }
  if (method == "POST" && path == "/v1/containers/preview") {
    return impl_->preview(user, parsed, projection);
  }
  if (method == "POST" && path == "/v1/containers/personal-space") {
    // The body may hold the workspace and nothing else.
    if (!parsed.is_object() || parsed.size() != 1 || !parsed.contains("workspace_id") ||
        !parsed["workspace_id"].is_string()) {
      return folderRefusal(400, "INVALID_REQUEST");
    }
    // Creates the space on the first call and finds it on later ones, so repeating the request is
    // harmless and returns the same id.
    const std::string space = impl_->spaceFor(parsed["workspace_id"], user);
    return {200, Impl::project(impl_->containers.at(space).record, projection), ""};
  }
  static constexpr std::string_view kPrefix = "/v1/containers/";
  if (method == "GET" && path.starts_with(kPrefix)) {
    // "/v1/containers/abc/move-destinations" leaves "abc/move-destinations"; the slash at 3 splits
    // it into the id "abc" and the tail. Without a slash, substr up to npos takes the whole rest
    // as the id.
    const std::string rest = path.substr(kPrefix.size());
    const std::size_t slash = rest.find('/');
    const std::string id = rest.substr(0, slash);
    if (slash != std::string::npos) {
      const std::string tail = rest.substr(slash);
      if (tail == "/move-destinations") return impl_->destinations(user, id, query);
      if (tail == "/meeting-candidates") return impl_->candidates(user, id, query);
      return folderRefusal(404, "NOT_FOUND");
    }
    const auto workspace = query.find("workspace_id");
    // A single container is read with workspace_id as its one parameter. An unknown or invisible
    // id then gives 404 through reach.
    if (workspace == query.end() || query.size() != 1) return folderRefusal(400, "INVALID_REQUEST");
    Impl::Container* container = impl_->reach(id, workspace->second, user);
    if (container == nullptr) return folderRefusal(404, "NOT_FOUND");
    return {200, Impl::project(container->record, projection), ""};
  }
  return folderRefusal(404, "NOT_FOUND");
}

}  // namespace norvale::servicedouble
