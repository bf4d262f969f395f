/*
 * Renders the query of a catalogue read and checks its reply before a page is handed out. decode
 * checks size, keys, scope and count first, builds the nodes and cursors next, and compares the
 * items with the container and the request last. The checks end in require, so one bad field
 * refuses the whole reply and no partial page gets out. No state is kept between calls.
 */
#include "features/folders/navigation/FolderNavigationHTTP.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using nlohmann::json;
using Failure = FolderNavigationHTTP::Failure;
using Node = FolderNavigationHTTP::Node;

// 2^53 - 1, the largest integer that a JavaScript number holds without sharing its value with a
// neighbour.
constexpr std::int64_t kMaxInteger = (std::int64_t{1} << 53) - 1;
constexpr std::int64_t kMaxCount = 10000;
constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxCursorBytes = 4096;

// Turns a failed check into Failure(invalidResponse), so the lines after a require may rely on its
// condition.
void require(bool condition) {
  if (!condition) throw Failure(Failure::Kind::invalidResponse);
}

// Reads through `value` at once, so the key must be present; node makes sure of that with its key
// check. JSON null gives none, while a string that is no UUID throws.
std::optional<std::string> optionalID(const json* value) {
  if (value->is_null()) return std::nullopt;
  require(FolderNavigationHTTP::uuid(value));
  return value->get<std::string>();
}

bool cursorCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

// Keeps workspace, scope and parent, and drops the seek too, so the read starts at the head of the
// list and not at the page that holds a given folder.
FolderNavigationHTTP::Request FolderNavigationHTTP::Request::first() const {
  Request copy = *this;
  copy.cursor.reset();
  copy.seek.reset();
  return copy;
}

// The cursor alone sets the position, so a seek left from an earlier read must not go along with
// it.
FolderNavigationHTTP::Request FolderNavigationHTTP::Request::page(std::string at) const {
  Request copy = *this;
  copy.cursor = std::move(at);
  copy.seek.reset();
  return copy;
}

std::vector<std::pair<std::string, std::string>> FolderNavigationHTTP::Request::query() const {
  std::vector<std::pair<std::string, std::string>> items = {{"workspace_id", workspace},
                                                            {"scope", rawValue(scope)},
                                                            {"limit", std::to_string(pageLimit)}};
  if (parent) items.emplace_back("parent_id", *parent);
  if (cursor) items.emplace_back("cursor", *cursor);
  if (seek) items.emplace_back("seek_id", *seek);
  return items;
}

const char* FolderNavigationHTTP::rawValue(Scope scope) {
  return scope == Scope::roots ? "ROOTS" : "CHILDREN";
}

std::optional<FolderNavigationHTTP::Scope> FolderNavigationHTTP::scope(std::string_view raw) {
  if (raw == "ROOTS") return Scope::roots;
  if (raw == "CHILDREN") return Scope::children;
  return std::nullopt;
}

bool FolderNavigationHTTP::uuid(const json* value) {
  return FolderHTTP::uuid(value);
}

bool FolderNavigationHTTP::text(const json* value, std::int64_t minimum, std::int64_t maximum) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& string = value->get_ref<const std::string&>();
  // A scalar takes at most 4 bytes in UTF-8, so a string over 4 x maximum is too long whatever it
  // holds. With a maximum of 100, 401 bytes are refused before the scalars are counted.
  if (string.size() > static_cast<std::size_t>(4 * maximum)) return false;
  if (string.find('\0') != std::string::npos) return false;
  const std::optional<std::size_t> count = unicodeScalarCount(string);
  return count && static_cast<std::int64_t>(*count) >= minimum &&
         static_cast<std::int64_t>(*count) <= maximum;
}

bool FolderNavigationHTTP::label(const json* value, std::int64_t minimum, std::int64_t maximum) {
  if (!text(value, minimum, maximum)) return false;
  const std::optional<std::u32string> scalars =
      unicodeScalars(value->get_ref<const std::string&>());
  if (!scalars) return false;
  for (char32_t scalar : *scalars) {
    // Refuses DEL (0x7F) along with the C0 and C1 controls: a tab (0x09) fails the first test, NEL
    // (0x85) the second.
    if (scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F)) return false;
  }
  return true;
}

std::optional<std::string> FolderNavigationHTTP::cursor(const json* value) {
  require(value != nullptr);
  if (value->is_null()) return std::nullopt;
  require(value->is_string());
  const std::string& text = value->get_ref<const std::string&>();
  require(!text.empty() && text.size() <= kMaxCursorBytes);
  // Counts one part more than there are dots. "c1.2.x" ends with parts 3 and partLength 1; "c1..x"
  // fails at its second dot, where partLength is 0; a trailing dot leaves partLength 0 for the
  // check after the loop.
  int parts = 1;
  std::size_t partLength = 0;
  for (char c : text) {
    if (c == '.') {
      require(partLength > 0);
      ++parts;
      partLength = 0;
    } else {
      require(cursorCharacter(c));
      ++partLength;
    }
  }
  require(partLength > 0 && parts == 3);
  return text;
}

FolderNavigationHTTP::Node FolderNavigationHTTP::node(const json& value) {
  // Must come first: the reads below use the members without asking again whether most of them
  // exist.
  require(keys(value, {"id", "kind", "name", "version", "parent_id", "space_id", "icon"}));
  const auto at = [&](std::string_view key) { return member(value, key); };
  require(uuid(at("id")));
  const std::optional<FolderNodeKind> kind =
      at("kind") && at("kind")->is_string()
          ? folderNodeKindFromWire(at("kind")->get_ref<const std::string&>())
          : std::nullopt;
  require(kind.has_value());
  // The length check alone would let a name of blanks through, so something must also remain after
  // trimming. The name is stored untrimmed all the same.
  require(label(at("name"), 1, 100) &&
          !FolderHTTP::trim(at("name")->get_ref<const std::string&>()).empty());
  const std::optional<std::int64_t> version = integer(at("version"), 1, kMaxInteger);
  require(version.has_value());
  Node node;
  node.id = value["id"].get<std::string>();
  node.kind = *kind;
  node.name = value["name"].get<std::string>();
  node.version = *version;
  node.parent = optionalID(at("parent_id"));
  node.space = optionalID(at("space_id"));
  if (!at("icon")->is_null()) {
    // The minimum of 0 lets an empty icon through, kept as an empty string and so distinct from a
    // null icon, which gives none.
    require(label(at("icon"), 0, 100));
    node.icon = value["icon"].get<std::string>();
  }
  // An absent parent or space differs from every id, so this refuses only a node that names
  // itself.
  require(node.parent != node.id && node.space != node.id);
  // A space stands at the top and has neither parent nor space. A folder must name its space,
  // while its parent may be absent, as it is for a top-level folder.
  if (node.kind == FolderNodeKind::space) {
    require(!node.parent && !node.space);
  } else {
    require(node.space.has_value());
  }
  return node;
}

FolderNavigationHTTP::Page FolderNavigationHTTP::decode(const json& reply, const Request& request) {
  try {
    // Measures the reply as serialized again, not as received. dump throws a JSON exception on a
    // string that is not valid UTF-8, and the handler turns that into the same Failure.
    require(reply.dump().size() <= kMaxReplyBytes);
  } catch (const json::exception&) {
    require(false);
  }
  require(keys(reply, {"scope", "scope_container", "items", "visible_count", "previous_cursor",
                       "next_cursor"}));
  const auto at = [&](std::string_view key) { return member(reply, key); };
  require(oneOf(at("scope"), {rawValue(request.scope)}));
  const json* items = at("items");
  require(items->is_array() && items->size() <= pageLimit);
  const std::optional<std::int64_t> count = integer(at("visible_count"), 0, kMaxCount);
  // The count covers the whole scope, not this page: 30 with 2 items passes, 1 with 2 items does
  // not.
  require(count && *count >= static_cast<std::int64_t>(items->size()));
  Page page;
  page.scope = request.scope;
  page.count = *count;
  if (!at("scope_container")->is_null()) page.container = node(*at("scope_container"));
  std::set<std::string> ids;
  for (const json& item : *items) {
    page.items.push_back(node(item));
    // insert reports false for an id already seen, which refuses a page that lists a folder twice.
    require(ids.insert(page.items.back().id).second);
  }
  page.previous = cursor(at("previous_cursor"));
  page.next = cursor(at("next_cursor"));

  if (request.scope == Scope::roots) {
    // A roots page without a container must be empty in every respect; a count or a cursor would
    // speak of folders in a space it does not name.
    if (!page.container) {
      require(page.items.empty() && page.count == 0 && !page.previous && !page.next);
    } else {
      require(page.container->kind == FolderNodeKind::space && !page.container->parent &&
              !page.container->space);
      for (const Node& item : page.items) {
        require(item.kind == FolderNodeKind::folder && !item.parent &&
                item.space == page.container->id);
      }
    }
  } else {
    require(page.container && page.container->kind == FolderNodeKind::folder);
    // A request without a parent equals no id, so a children read that forgot its parent is
    // refused here.
    require(request.parent == page.container->id);
    // The container must be a top-level folder, so children are read just one level below the
    // roots.
    require(!page.container->parent && page.container->space);
    for (const Node& item : page.items) {
      require(item.kind == FolderNodeKind::folder && item.parent == page.container->id &&
              item.space == page.container->space);
    }
  }
  // Count and items must agree on emptiness: a count of 5 with no items is refused, even though
  // the count is not below the number of items.
  if (page.count == 0) {
    require(page.items.empty() && !page.previous && !page.next);
  } else {
    require(!page.items.empty());
  }
  return page;
}

std::string FolderNavigationHTTP::message(const std::exception_ptr& error, bool reset) {
  std::string text = reset ? "一覧が変更されました。先頭から読み直してください。"
                           : "フォルダーの読み込みに失敗しました。再試行してください。";
  // An HTTP refusal adds its own suffix to the sentence. Any other error, a retired read included,
  // gets the fixed code below.
  if (const auto* refusal = exceptionAs<HTTPFailure>(error)) {
    return text + refusal->safePresentationSuffix();
  }
  return text + "（確認コード: CONTAINER_RESPONSE_INVALID）";
}

}  // namespace norvale
