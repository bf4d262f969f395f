/*
 * Tests whether a pending request's path or JSON body matches the draft record it belongs to,
 * answering with a plain yes or no. The body checks first demand the exact key set and then
 * compare the values, so a missing, extra or mistyped member is a misfit. Workspace and name are
 * compared by canonical equivalence, versions as integers within the safe range.
 */
#include "features/drafts/rules/DraftRequestChecks.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/drafts/rules/DraftText.h"

namespace norvale {

namespace {

// The pieces are views into the caller's text and are valid only as long as it is. "/a//b/" gives
// "a" and "b".
std::vector<std::string_view> pathPieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    // Without this stop, npos + 1 would wrap to 0, remove_prefix would take nothing away and the
    // loop would not end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

bool workspaceMatches(const nlohmann::json& body, const std::string& workspace) {
  const std::string* named = stringAt(body, "workspace_id");
  return named != nullptr && sameUnicodeText(*named, workspace);
}

std::optional<std::int64_t> safeInteger(const nlohmann::json& body, std::string_view key,
                                        std::int64_t minimum) {
  return integer(member(body, key), minimum, kMaxSafeInteger);
}

}  // namespace

bool DraftRequestChecks::inSafeRange(std::int64_t value) {
  return value >= 0 && value <= kMaxSafeInteger;
}

std::string DraftRequestChecks::itemPath(std::string_view collection, const std::string& itemId) {
  return std::string(collection) + "/" + itemId;
}

bool DraftRequestChecks::isCopyPath(std::string_view path) {
  const std::vector<std::string_view> pieces = pathPieces(path);
  // The size is tested first, which keeps the indexing after it in bounds.
  return pieces.size() == 4 && pieces[0] == "v1" && pieces[1] == "templates-recipes" &&
         crypto::UUID::isCanonical(pieces[2]) && pieces[3] == "copies";
}

bool DraftRequestChecks::saveBodyFits(const nlohmann::json& body, const std::string& workspace,
                                      std::int64_t baseVersion) {
  if (!keys(body, {"workspace_id", "base_version", "contents"})) return false;
  if (!workspaceMatches(body, workspace)) return false;
  // The minimum is 0 here, unlike the deletion check, because a new item's first save has base
  // version 0.
  const std::optional<std::int64_t> base = safeInteger(body, "base_version", 0);
  return base && *base == baseVersion;
}

bool DraftRequestChecks::copyBodyFits(const nlohmann::json& body, const std::string& workspace,
                                      const std::string& name) {
  if (!keys(body, {"workspace_id", "source_revision", "name"})) return false;
  if (!workspaceMatches(body, workspace)) return false;
  // Only the range is checked, since the caller passes no revision to compare with.
  if (!safeInteger(body, "source_revision", 1)) return false;
  const std::string* named = stringAt(body, "name");
  return named != nullptr && sameUnicodeText(*named, name);
}

bool DraftRequestChecks::deletionBodyFits(const nlohmann::json& body, std::int64_t baseVersion) {
  if (!keys(body, {"expected_version"})) return false;
  // With a minimum of 1, an expected version of 0 is refused even when baseVersion is 0 too.
  const std::optional<std::int64_t> expected = safeInteger(body, "expected_version", 1);
  return expected && *expected == baseVersion;
}

}  // namespace norvale
