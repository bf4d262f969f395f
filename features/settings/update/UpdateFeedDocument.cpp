/*
 * Turns the bytes of an update feed into items and picks the newest one. decode() gives up on the
 * whole feed at the first deviation, so callers never see a partial list, and newestAfter() then
 * compares build numbers. Neither looks at a signature, so that check has to come before decode().
 */
#include "features/settings/update/UpdateFeedDocument.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"

namespace norvale {

namespace {

using json = nlohmann::json;

std::optional<UpdateItem> itemFrom(const json& value) {
  // Has to come first: the pointers from member() are dereferenced below without a null test,
  // relying on these names being present.
  if (!keys(value,
            {"display_version", "version", "information_only", "installation_type", "archive_url"}))
    return std::nullopt;
  const std::string* displayVersion = stringAt(value, "display_version");
  const std::string* version = stringAt(value, "version");
  const std::string* installationType = stringAt(value, "installation_type");
  const json* informationOnly = member(value, "information_only");
  const json* archive = member(value, "archive_url");
  if (!displayVersion || displayVersion->empty() || !version || !decimalDigits(*version) ||
      !installationType || !informationOnly->is_boolean() ||
      !(archive->is_null() || archive->is_string()))
    return std::nullopt;
  UpdateItem item;
  item.displayVersion = *displayVersion;
  item.version = *version;
  item.informationOnly = informationOnly->get<bool>();
  item.installationType = *installationType;
  if (archive->is_string()) item.archiveURL = archive->get<std::string>();
  return item;
}

}  // namespace

std::optional<std::vector<UpdateItem>> UpdateFeedDocument::decode(std::string_view bytes) {
  // Rejects oversized input before the parser does any work on it.
  if (bytes.size() > kMaxBytes) return std::nullopt;
  json root;
  try {
    root = StrictJSON::parse(bytes, kMaxBytes);
  } catch (const std::exception&) {
    // Not JSON at all: the same refusal as any other wrong shape.
    return std::nullopt;
  }
  // The same order as in itemFrom(): the names are confirmed before `entries` is dereferenced.
  if (!keys(root, {"schema_version", "items"}) ||
      integer(member(root, "schema_version"), 1, 1) != 1)
    return std::nullopt;
  const json* entries = member(root, "items");
  if (!entries->is_array() || entries->size() > kMaxItems) return std::nullopt;
  std::vector<UpdateItem> items;
  for (const json& entry : *entries) {
    std::optional<UpdateItem> item = itemFrom(entry);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

std::optional<UpdateItem> UpdateFeedDocument::newestAfter(const std::vector<UpdateItem>& items,
                                                          std::uint64_t runningVersion) {
  std::optional<UpdateItem> newest;
  // Starting from the running build lets one comparison drop older and equal builds. Being strict,
  // it also keeps the first of two equals: running 1 with builds 9, 12, 11, 12 moves to 9, then to
  // the first 12, and stays there.
  std::uint64_t newestVersion = runningVersion;
  for (const UpdateItem& item : items) {
    const std::optional<std::uint64_t> version = decimalDigits(item.version);
    // A version that is not a decimal number is skipped here rather than failing the call, since
    // the list need not come from decode().
    if (!version || *version <= newestVersion) continue;
    newestVersion = *version;
    newest = item;
  }
  return newest;
}

}  // namespace norvale
