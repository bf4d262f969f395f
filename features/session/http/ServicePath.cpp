/*
 * Builds service paths in layers: the functions that take an id go through meeting, which refuses
 * an id that canonicalID rejects, and then append their fixed words. A nullopt from a lower layer
 * is passed up unchanged. fixed stands apart and checks a ready-made path segment by segment.
 */
#include "features/session/http/ServicePath.h"

#include "base/crypto/UUID.h"

namespace norvale {

namespace {

// Leaves out '.', '?' and '%', so "..", a query or an escape cannot be part of a fixed path.
bool segmentCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool ServicePath::canonicalID(std::string_view id) {
  const std::optional<crypto::UUID> parsed = crypto::UUID::parse(id);
  // Comparing with the rewritten text refuses any other spelling the parser might accept: an id
  // starting "0F8F" is rewritten as "0f8f" and no longer equals the input.
  return parsed && parsed->lowercaseString() == id;
}

std::optional<std::string> ServicePath::meeting(std::string_view meetingID) {
  if (!canonicalID(meetingID)) return std::nullopt;
  return "/v1/meetings/" + std::string(meetingID);
}

std::optional<std::string> ServicePath::meetingNote(std::string_view meetingID,
                                                    std::string_view kind) {
  // kind is appended unescaped, so it must match one of the two words exactly.
  if (kind != "RAW" && kind != "ENHANCED") return std::nullopt;
  std::optional<std::string> path = meeting(meetingID);
  if (!path) return std::nullopt;
  path->append("/notes/").append(kind);
  return path;
}

std::optional<std::string> ServicePath::meetingSummaryVariants(std::string_view meetingID) {
  std::optional<std::string> path = meeting(meetingID);
  if (path) path->append("/summary-variants");
  return path;
}

std::optional<std::string> ServicePath::meetingSummaryVariantSelection(std::string_view meetingID) {
  std::optional<std::string> path = meetingSummaryVariants(meetingID);
  if (path) path->append("/select");
  return path;
}

std::optional<std::string> ServicePath::fixed(std::string_view path) {
  constexpr std::string_view prefix = "/v1/";
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // Also catches a trailing slash: "/v1/x/" passes "x", then leaves an empty rest.
    if (segment.empty()) return std::nullopt;
    for (char c : segment) {
      if (!segmentCharacter(c)) return std::nullopt;
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return std::string(path);
}

}  // namespace norvale
