#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// The paged home meeting list as the application holds it: the note records
// read so far (untrusted service data), the cursor of the next page, the
// view they were read for and whether they are an old list kept after a
// failure. So far the record with its starting values and the title update
// of a confirmed rename; its paging operations come with the home list. A
// plain value; main thread.
struct MeetingPages {
  std::int64_t generation = 0;
  std::vector<nlohmann::json> items;
  std::optional<std::string> cursor;
  std::string view = "ALL";  // "ALL", "MINE", "SHARED" or "TRASH"
  bool stale = false;
  std::optional<std::string> scope;
  bool replacingFirstPage = false;

  // Copies the "title" of a note record (untrusted: it needs text "id",
  // "workspace_id" and "title" and a "version" 1 ... 2^53 - 1) into the
  // shown item with the same id and workspace. True when an item changed.
  bool updateVisibleTitle(const nlohmann::json& note);
};

}  // namespace norvale
