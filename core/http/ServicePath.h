#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The one builder of service paths that carry an id. The literal words come
// from code; an id must be canonical lower-case UUID text and anything else
// gives none, so nothing outside input ever steers a path (the caller then
// fails with its own error and sends nothing). Pure; any thread.
class ServicePath {
 public:
  ServicePath() = delete;

  // "/v1/meetings/{id}".
  static std::optional<std::string> meeting(std::string_view meetingID);
  // "/v1/meetings/{id}/notes/{kind}"; `kind` is "RAW" or "ENHANCED".
  static std::optional<std::string> meetingNote(std::string_view meetingID, std::string_view kind);
  // A literal "/v1/…" path without an id (workspaces, profile, …): none for
  // anything that is not such a path.
  static std::optional<std::string> fixed(std::string_view path);
};

}  // namespace norvale
