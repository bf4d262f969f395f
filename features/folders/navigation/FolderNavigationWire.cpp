/*
 * Judges JSON values for the folder navigation and answers only yes or no. state() works from the
 * outside in: key sets and scalar types first, then agreement with the shell, then the roots page,
 * the branches, the popup and the focus request, and last the resting rule for an inactive slot.
 * page() and row() fill one token set that state() passes along, so a row token seen in one page
 * is refused in a later one. Later steps read members without null checks, which relies on the key
 * checks before them. command() leaves its verdict to the typed command reader.
 */
#include "features/folders/navigation/FolderNavigationWire.h"

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json/BridgeValues.h"
#include "features/folders/navigation/FolderNavigationCommands.h"
#include "features/folders/navigation/FolderNavigationHTTP.h"
#include "features/folders/rules/FolderWire.h"

namespace norvale {

namespace {

using nlohmann::json;

// Each action's own payload keys, beyond "navigationEpoch" and
// "projectionRevision".
const std::map<std::string, std::vector<std::string_view>, std::less<>>& actionKeys() {
  // Built on the first call and shared afterwards; C++ makes this initialization run once even
  // when threads race to it.
  static const std::map<std::string, std::vector<std::string_view>, std::less<>> table = {
      {"FOLDER_NAV_ROOTS_PAGE", {"scopeToken", "pageToken"}},
      {"FOLDER_NAV_TOGGLE", {"rowToken", "expanded"}},
      {"FOLDER_NAV_CHILDREN_PAGE", {"rootToken", "scopeToken", "pageToken"}},
      {"FOLDER_NAV_POPUP_OPEN", {"openToken"}},
      {"FOLDER_NAV_POPUP_CLOSE", {"popupRevision", "openToken"}},
      {"FOLDER_NAV_POPUP_PAGE", {"popupRevision", "openToken", "scopeToken", "pageToken"}},
      {"FOLDER_NAV_OPEN", {"rowToken"}},
      {"FOLDER_NAV_BACK", {"backToken"}},
      {"FOLDER_NAV_RETRY", {"scopeToken"}},
  };
  return table;
}

// 2^53 - 1 = 9007199254740991, the top of the range in which a double holds every integer exactly.
constexpr std::int64_t kSlotMaxInteger = (std::int64_t{1} << 53) - 1;
constexpr std::int64_t kSlotMaxCount = 10000;
// Limits the rows of one page and also the number of branches.
constexpr std::size_t kSlotMaxRows = 25;

using Tokens = std::set<std::string, std::less<>>;

bool token(const json* value) {
  return FolderNavigationHTTP::uuid(value);
}
// A missing member (null pointer) fails while JSON null passes, so a slot must spell out that it
// has no token.
bool nullOrToken(const json* value) {
  return value != nullptr && (value->is_null() || token(value));
}
// Also used for epochs. Counting starts at 1, so 0 is refused.
bool revision(const json* value) {
  return integer(value, 1, kSlotMaxInteger).has_value();
}

// UNKNOWN goes with a null value, KNOWN and STALE with a number from 0 to 10000.
// {"state":"UNKNOWN","value":0} therefore fails.
bool count(const json* value) {
  if (value == nullptr || !keys(*value, {"state", "value"})) return false;
  const json* number = member(*value, "value");
  if (oneOf(member(*value, "state"), {"UNKNOWN"})) return number->is_null();
  return oneOf(member(*value, "state"), {"KNOWN", "STALE"}) &&
         integer(number, 0, kSlotMaxCount).has_value();
}

// The page's scope fixes both level and canExpand: a root row is "ROOT" and expandable, a child
// row is "CHILD" and not, which keeps the tree two levels deep. The token is added to `tokens`
// before the other fields are checked; a false result ends the whole check, so the leftover entry
// is never consulted.
bool row(const json& value, bool roots, Tokens& tokens) {
  if (!keys(value, {"rowToken", "label", "icon", "level", "isCurrent", "canExpand"})) return false;
  const auto at = [&](std::string_view key) { return member(value, key); };
  // insert() reports false in .second when the token is already known from this page or an earlier
  // one. token() has to run first, because get<std::string>() throws on a value that is not a
  // string.
  if (!token(at("rowToken")) || !tokens.insert(at("rowToken")->get<std::string>()).second) {
    return false;
  }
  const json* icon = at("icon");
  const json* canExpand = at("canExpand");
  return FolderNavigationHTTP::label(at("label"), 1, 100) &&
         (icon->is_null() || FolderNavigationHTTP::label(icon, 0, 100)) &&
         oneOf(at("level"), {roots ? "ROOT" : "CHILD"}) && BridgeValues::boolean(at("isCurrent")) &&
         BridgeValues::boolean(canExpand) && canExpand->get<bool>() == roots;
}

// A READY page has a scope token and a KNOWN count no smaller than its rows: 25 rows with a count
// of 40 pass, 2 rows with a count of 1 do not. In the other phases the page has no rows, no page
// tokens and no KNOWN count, though a STALE one may stay.
bool page(const json* value, std::string_view scope, Tokens& tokens) {
  if (value == nullptr ||
      !keys(*value, {"scopeToken", "scope", "scopeLabel", "revision", "phase", "items", "count",
                     "previousPageToken", "nextPageToken", "message"})) {
    return false;
  }
  const auto at = [&](std::string_view key) { return member(*value, key); };
  const json* label = at("scopeLabel");
  const json* items = at("items");
  if (!oneOf(at("scope"), {scope}) || !nullOrToken(at("scopeToken")) ||
      !(label->is_null() || FolderNavigationHTTP::label(label, 1, 100)) ||
      !revision(at("revision")) || !oneOf(at("phase"), {"IDLE", "LOADING", "READY", "FAILED"}) ||
      !items->is_array() || items->size() > kSlotMaxRows || !count(at("count")) ||
      !nullOrToken(at("previousPageToken")) || !nullOrToken(at("nextPageToken")) ||
      !FolderNavigationHTTP::text(at("message"), 0, 2000)) {
    return false;
  }
  const bool ready = *at("phase") == "READY";
  // IDLE and LOADING may still have a null scope token.
  if ((ready || *at("phase") == "FAILED") && !token(at("scopeToken"))) return false;
  const json& pageCount = *at("count");
  const bool known = pageCount["state"] == "KNOWN";
  if (ready) {
    // The order matters: the value is null for an UNKNOWN count, and get<std::int64_t>() would
    // throw on it.
    if (!known ||
        pageCount["value"].get<std::int64_t>() < static_cast<std::int64_t>(items->size())) {
      return false;
    }
  } else if (!items->empty() || !at("previousPageToken")->is_null() ||
             !at("nextPageToken")->is_null() || known) {
    return false;
  }
  for (const json& item : *items) {
    if (!row(item, scope == "ROOTS", tokens)) return false;
  }
  return true;
}

// The level of the folder the folders screen has open, when the navigation
// may offer openers for it: none off that screen, or while its path loads.
std::optional<std::string> currentLevel(bool shellActive, const std::optional<std::string>& screen,
                                        const json* folderState) {
  // An empty `screen` also compares unequal to "FOLDERS" and ends here. The folders slot must pass
  // its own format check before its members are used.
  if (screen != "FOLDERS" || !shellActive || folderState == nullptr || folderState->is_null() ||
      !FolderWire::state(*folderState)) {
    return std::nullopt;
  }
  const json* active = member(*folderState, "active");
  if (active == nullptr || *active != true) return std::nullopt;
  const json* hierarchy = member(*folderState, "hierarchy");
  const json* current = hierarchy ? member(*hierarchy, "current") : nullptr;
  if (current == nullptr || !current->is_object()) return std::nullopt;
  const json* id = member(*current, "id");
  const json* currentID = member(*folderState, "currentID");
  // A missing id and a null id count as the same. Either both sides lack one or both hold the same
  // one; otherwise the hierarchy describes another folder than the one open.
  const bool idAbsent = id == nullptr || id->is_null();
  const bool currentAbsent = currentID == nullptr || currentID->is_null();
  if (idAbsent != currentAbsent || (!idAbsent && *id != *currentID)) return std::nullopt;
  const json* own = member(*current, "hierarchy");
  const json* loading = own ? member(*own, "pathLoading") : nullptr;
  if (loading == nullptr || *loading != false) return std::nullopt;
  const std::string* level = stringAt(*own, "level");
  // A folder without a level string still gives a present result, which is what state() asks for
  // before it allows a back token.
  return level ? std::optional<std::string>(*level) : std::optional<std::string>("");
}

}  // namespace

const std::set<std::string, std::less<>>& FolderNavigationWire::actions() {
  static const std::set<std::string, std::less<>> set = [] {
    std::set<std::string, std::less<>> names;
    for (const auto& [name, unused] : actionKeys()) names.insert(name);
    return names;
  }();
  return set;
}

// Reads the payload into a command and drops the result, so a payload is accepted exactly when the
// reader can make a command of it.
bool FolderNavigationWire::command(std::string_view action, const json& payload) {
  return readFolderNavigationCommand(action, payload).has_value();
}

bool FolderNavigationWire::state(const json* value, bool shellActive, std::int64_t contextEpoch,
                                 const std::optional<std::string>& screen,
                                 const json* folderState) {
  if (value == nullptr || value->is_null()) return true;
  if (!keys(*value, {"version", "epoch", "revision", "contextEpoch", "active", "canInteract",
                     "roots", "branches", "rootsPopupOpenToken", "childrenPopupOpenToken",
                     "currentChildrenCount", "backToken", "popup", "focusRequest"})) {
    return false;
  }
  const auto at = [&](std::string_view key) { return member(*value, key); };
  const json* branches = at("branches");
  if (integer(at("version"), 1, 1) != 1 || !revision(at("epoch")) || !revision(at("revision")) ||
      !revision(at("contextEpoch")) || !BridgeValues::boolean(at("active")) ||
      !BridgeValues::boolean(at("canInteract")) || !branches->is_array() ||
      branches->size() > kSlotMaxRows) {
    return false;
  }
  const json* rootsOpener = at("rootsPopupOpenToken");
  const json* childrenOpener = at("childrenPopupOpenToken");
  const json* back = at("backToken");
  const json* childrenCount = at("currentChildrenCount");
  if (!nullOrToken(rootsOpener) || !nullOrToken(childrenOpener) || !nullOrToken(back)) {
    return false;
  }
  // The children count and the children opener come as a pair, both null or both set. Null is
  // tested first because count() does not accept it.
  if (childrenCount->is_null() != childrenOpener->is_null() ||
      (!childrenCount->is_null() && !count(childrenCount))) {
    return false;
  }
  if (*at("contextEpoch") != contextEpoch) return false;
  const bool active = at("active")->get<bool>();
  // An inactive slot may accompany an active shell, but not the reverse.
  if (active && (!shellActive || rootsOpener->is_null())) return false;
  const std::optional<std::string> level = currentLevel(shellActive, screen, folderState);
  if (!back->is_null() && !level) return false;
  // An empty level also differs from "ROOT", so this covers the case of no open folder too.
  if (!childrenOpener->is_null() && level != "ROOT") return false;

  Tokens tokens;
  const json* roots = at("roots");
  if (!page(roots, "ROOTS", tokens)) return false;
  // Copied before the branches add their child tokens, so a branch can hang only from a row of the
  // roots page and not from another branch's child.
  const Tokens rootRows = tokens;
  Tokens branchRoots;
  for (const json& branch : *branches) {
    if (!keys(branch, {"rootToken", "expanded", "page"})) return false;
    const std::string* root = stringAt(branch, "rootToken");
    // The insert into branchRoots refuses a second branch for the same root.
    if (root == nullptr || !rootRows.contains(*root) || !branchRoots.insert(*root).second ||
        !BridgeValues::boolean(member(branch, "expanded")) ||
        !page(member(branch, "page"), "CHILDREN", tokens)) {
      return false;
    }
  }

  const json* popup = at("popup");
  if (!keys(*popup, {"revision", "status", "openToken", "page"}) ||
      !revision(member(*popup, "revision"))) {
    return false;
  }
  const bool open = oneOf(member(*popup, "status"), {"OPEN"});
  if (open) {
    const json* openToken = member(*popup, "openToken");
    const json* popupPage = member(*popup, "page");
    const std::string* scope = popupPage->is_object() ? stringAt(*popupPage, "scope") : nullptr;
    if (!token(openToken) || scope == nullptr) return false;
    const bool rootsScope = *scope == "ROOTS";
    // The popup must have been opened by the opener of its own scope. `openToken` is a real token
    // by now, so a null opener cannot match it.
    if (*openToken != *(rootsScope ? rootsOpener : childrenOpener)) return false;
    // A scope other than "ROOTS" is checked as "CHILDREN", and page() refuses it if it is neither.
    // The shared `tokens` means a folder listed in both tree and popup needs two different row
    // tokens.
    if (!page(popupPage, rootsScope ? "ROOTS" : "CHILDREN", tokens)) return false;
  } else if (!oneOf(member(*popup, "status"), {"CLOSED"}) ||
             !member(*popup, "openToken")->is_null() || !member(*popup, "page")->is_null()) {
    return false;
  }

  const json* focus = at("focusRequest");
  if (!keys(*focus, {"revision", "kind", "targetToken"}) || !revision(member(*focus, "revision")) ||
      !oneOf(member(*focus, "kind"), {"NONE", "POPUP_OPENER", "DISCLOSURE"})) {
    return false;
  }
  const bool noFocus = *member(*focus, "kind") == "NONE";
  const json* target = member(*focus, "targetToken");
  if (noFocus ? !target->is_null() : !token(target)) return false;

  // From here on the slot is inactive and must be at rest. The children count needs no test, as it
  // is null whenever its opener is, and an IDLE page has already been held to null page tokens.
  // The revisions are free to keep their values.
  if (active) return true;
  const json& rest = *roots;
  return *at("canInteract") == false && branches->empty() && !open && noFocus &&
         rootsOpener->is_null() && childrenOpener->is_null() && back->is_null() &&
         rest["scopeToken"].is_null() && rest["scopeLabel"].is_null() && rest["phase"] == "IDLE" &&
         rest["message"] == "" && rest["items"].empty() && rest["count"]["state"] == "UNKNOWN";
}

}  // namespace norvale
