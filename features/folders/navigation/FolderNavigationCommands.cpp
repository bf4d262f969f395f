/*
 * Reads the JSON payloads of the folder navigation's commands into plain structs, or into nothing
 * when a payload is not exactly as expected. `readFolderNavigationCommand` picks the struct by
 * action name and calls its `read`. Each `read` first has `navigationCounters` check the whole
 * payload, keys and value types included, and only then takes the members out with helpers that no
 * longer check. No state is kept between calls.
 */
#include "features/folders/navigation/FolderNavigationCommands.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

using nlohmann::json;

// The two counters each command carries, passed back from the check so that the reads need not
// fetch them again.
struct NavigationCounters {
  std::int64_t epoch;
  std::int64_t revision;
};

// The counters of a payload whose keys are exactly the two counters and
// `others`: each of `others` a token, but "expanded" (a boolean) and
// "popupRevision" (an integer from 1).
std::optional<NavigationCounters> navigationCounters(
    const json& payload, std::initializer_list<std::string_view> others) {
  // Both counters must be integers from 1 to `kMaxSafeInteger`, so an epoch of 0 or a payload
  // without "projectionRevision" reads as nothing.
  const auto epoch = integer(member(payload, "navigationEpoch"), 1, kMaxSafeInteger);
  const auto revision = integer(member(payload, "projectionRevision"), 1, kMaxSafeInteger);
  if (!epoch || !revision) return std::nullopt;
  // The full key list is the two counters plus the command's own keys. With `others` =
  // {"rowToken"} it holds three names, and a payload that also carries "expanded" is refused.
  std::vector<std::string_view> names = {"navigationEpoch", "projectionRevision"};
  names.insert(names.end(), others.begin(), others.end());
  if (!keys(payload, std::span<const std::string_view>(names))) return std::nullopt;
  for (std::string_view key : others) {
    // The key's name alone picks the check, and a name not singled out here must hold a UUID. A
    // new key with another kind of value needs its own branch, or valid payloads would be refused.
    const json* value = member(payload, key);
    const bool valid = key == "expanded"        ? BridgeValues::boolean(value)
                       : key == "popupRevision" ? BridgeValues::number(value, 1)
                                                : BridgeValues::uuid(value);
    if (!valid) return std::nullopt;
  }
  return NavigationCounters{*epoch, *revision};
}

// Dereferences without a check, so call it only after `navigationCounters` has accepted the
// payload with this key among its tokens. The reads copy the result into their own string members,
// so a finished struct does not depend on the JSON.
const std::string& navigationToken(const json& payload, std::string_view key) {
  return *stringAt(payload, key);
}

// Needs the same earlier check, with "popupRevision" in the list: that is what ensures the member
// is there and is an integer from 1.
std::int64_t navigationPopupRevision(const json& payload) {
  return member(payload, "popupRevision")->get<std::int64_t>();
}

}  // namespace

std::optional<FolderNavigationRootsPagePayload> FolderNavigationRootsPagePayload::read(
    const json& payload) {
  // The keys listed here must match those fetched below. A key fetched but not listed would make
  // the check refuse each payload that has it and leave the fetch unguarded for the rest.
  const auto at = navigationCounters(payload, {"scopeToken", "pageToken"});
  if (!at) return std::nullopt;
  return FolderNavigationRootsPagePayload{at->epoch, at->revision,
                                          navigationToken(payload, "scopeToken"),
                                          navigationToken(payload, "pageToken")};
}

std::optional<FolderNavigationChildrenPagePayload> FolderNavigationChildrenPagePayload::read(
    const json& payload) {
  const auto at = navigationCounters(payload, {"rootToken", "scopeToken", "pageToken"});
  if (!at) return std::nullopt;
  // The values fill the struct by position. The three tokens share one type, so a swapped pair
  // would still compile; keep them in the order the struct declares.
  return FolderNavigationChildrenPagePayload{
      at->epoch, at->revision, navigationToken(payload, "rootToken"),
      navigationToken(payload, "scopeToken"), navigationToken(payload, "pageToken")};
}

std::optional<FolderNavigationTogglePayload> FolderNavigationTogglePayload::read(
    const json& payload) {
  const auto at = navigationCounters(payload, {"rowToken", "expanded"});
  if (!at) return std::nullopt;
  // `get<bool>` throws on a value that is not a boolean; the check above has already refused
  // those.
  return FolderNavigationTogglePayload{at->epoch, at->revision,
                                       navigationToken(payload, "rowToken"),
                                       member(payload, "expanded")->get<bool>()};
}

std::optional<FolderNavigationPopupOpenPayload> FolderNavigationPopupOpenPayload::read(
    const json& payload) {
  const auto at = navigationCounters(payload, {"openToken"});
  if (!at) return std::nullopt;
  return FolderNavigationPopupOpenPayload{at->epoch, at->revision,
                                          navigationToken(payload, "openToken")};
}

std::optional<FolderNavigationPopupClosePayload> FolderNavigationPopupClosePayload::read(
    const json& payload) {
  const auto at = navigationCounters(payload, {"popupRevision", "openToken"});
  if (!at) return std::nullopt;
  // `popupRevision` is the popup's own counter and comes third, after the projection's revision.
  // All three are 64-bit integers, so the compiler would not notice them exchanged.
  return FolderNavigationPopupClosePayload{at->epoch, at->revision,
                                           navigationPopupRevision(payload),
                                           navigationToken(payload, "openToken")};
}

std::optional<FolderNavigationPopupPagePayload> FolderNavigationPopupPagePayload::read(
    const json& payload) {
  // The longest payload: six keys in all with the two counters, and one missing or one more
  // refuses it.
  const auto at =
      navigationCounters(payload, {"popupRevision", "openToken", "scopeToken", "pageToken"});
  if (!at) return std::nullopt;
  return FolderNavigationPopupPagePayload{at->epoch,
                                          at->revision,
                                          navigationPopupRevision(payload),
                                          navigationToken(payload, "openToken"),
                                          navigationToken(payload, "scopeToken"),
                                          navigationToken(payload, "pageToken")};
}

std::optional<FolderNavigationOpenPayload> FolderNavigationOpenPayload::read(const json& payload) {
  // A page's row token is checked here for its form only; nothing in this read looks up the row.
  const auto at = navigationCounters(payload, {"rowToken"});
  if (!at) return std::nullopt;
  return FolderNavigationOpenPayload{at->epoch, at->revision, navigationToken(payload, "rowToken")};
}

std::optional<FolderNavigationBackPayload> FolderNavigationBackPayload::read(const json& payload) {
  const auto at = navigationCounters(payload, {"backToken"});
  if (!at) return std::nullopt;
  return FolderNavigationBackPayload{at->epoch, at->revision,
                                     navigationToken(payload, "backToken")};
}

std::optional<FolderNavigationRetryPayload> FolderNavigationRetryPayload::read(
    const json& payload) {
  const auto at = navigationCounters(payload, {"scopeToken"});
  if (!at) return std::nullopt;
  return FolderNavigationRetryPayload{at->epoch, at->revision,
                                      navigationToken(payload, "scopeToken")};
}

namespace {

// Joins a payload's `read` to the variant. The struct type chosen by the caller decides which
// alternative the command holds, so a visitor can tell "FOLDER_NAV_OPEN" from a command with the
// same member types.
template <typename Payload>
std::optional<FolderNavigationCommand> readAs(const json& payload) {
  std::optional<Payload> read = Payload::read(payload);
  if (!read) return std::nullopt;
  // `*read` is moved so that the token strings pass into the variant without being copied.
  return FolderNavigationCommand(std::move(*read));
}

}  // namespace

std::optional<FolderNavigationCommand> readFolderNavigationCommand(std::string_view action,
                                                                   const json& payload) {
  // Names are compared whole and case-sensitively. A new command needs a line here besides its
  // struct and its place in the variant; without the line its action falls through to the end and
  // reads as nothing.
  if (action == "FOLDER_NAV_ROOTS_PAGE") return readAs<FolderNavigationRootsPagePayload>(payload);
  if (action == "FOLDER_NAV_CHILDREN_PAGE")
    return readAs<FolderNavigationChildrenPagePayload>(payload);
  if (action == "FOLDER_NAV_TOGGLE") return readAs<FolderNavigationTogglePayload>(payload);
  if (action == "FOLDER_NAV_POPUP_OPEN") return readAs<FolderNavigationPopupOpenPayload>(payload);
  if (action == "FOLDER_NAV_POPUP_CLOSE") return readAs<FolderNavigationPopupClosePayload>(payload);
  if (action == "FOLDER_NAV_POPUP_PAGE") return readAs<FolderNavigationPopupPagePayload>(payload);
  if (action == "FOLDER_NAV_OPEN") return readAs<FolderNavigationOpenPayload>(payload);
  if (action == "FOLDER_NAV_BACK") return readAs<FolderNavigationBackPayload>(payload);
  if (action == "FOLDER_NAV_RETRY") return readAs<FolderNavigationRetryPayload>(payload);
  // An unknown action gives the same empty answer as a known one with a bad payload, so the caller
  // cannot tell the two apart from the result.
  return std::nullopt;
}

}  // namespace norvale
