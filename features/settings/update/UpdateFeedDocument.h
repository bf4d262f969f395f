#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "features/settings/rules/UpdateItem.h"

namespace norvale {

// The update feed as the release host publishes it, one JSON object:
//   {"schema_version": 1, "items": [ITEM, ...]}
// each ITEM exactly
//   {"display_version": "1.4.2", "version": "210", "information_only": false,
//    "installation_type": "application", "archive_url": "https://..." or null}
// with "version" written as decimal digits (the build number). Its bytes are
// trusted only after their signature was checked, and even then read
// strictly: any other shape refuses the whole feed. Pure; any thread.
class UpdateFeedDocument {
 public:
  // The largest feed (and signature) the updater downloads.
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  static constexpr std::size_t kMaxItems = 100;

  UpdateFeedDocument() = delete;

  // The items in feed order, or nothing when the bytes are not exactly such
  // a document.
  static std::optional<std::vector<UpdateItem>> decode(std::string_view bytes);

  // The item with the highest build number above `runningVersion`; the
  // first of equal ones. None when the feed offers nothing newer.
  static std::optional<UpdateItem> newestAfter(const std::vector<UpdateItem>& items,
                                               std::uint64_t runningVersion);
};

}  // namespace norvale
