/*
 * Splits the archive URL and the feed URL, compares host, port and folder, and then holds the file
 * name against the one built from the item's two versions. A URL that cannot be split refuses the
 * item.
 */
#include "features/settings/rules/UpdateItemAcceptance.h"

#include <cstdint>
#include <optional>

#include "base/text/URLParts.h"

namespace norvale {

namespace {

// An absent (or empty) port is the https default.
std::optional<std::uint16_t> effectivePort(const URLParts& parts) {
  if (!parts.port || parts.port->empty()) return 443;
  return portNumber(*parts.port);
}

// "/updates/feed.json" gives "/updates", and a path without a slash gives an empty view. The
// result points into `path` and must not outlive it.
std::string_view folderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view lastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string UpdateItemAcceptance::expectedArchiveName(const UpdateItem& item) {
  return "Zunka-" + item.displayVersion + "-" + item.version + ".zip";
}

bool UpdateItemAcceptance::accepts(std::string_view feedURL, const UpdateItem& item) {
  const std::string expected = expectedArchiveName(item);
  if (item.informationOnly || item.installationType != "application" || !item.archiveURL)
    return false;
  const std::optional<URLParts> feed = splitURL(feedURL);
  const std::optional<URLParts> archive = splitURL(*item.archiveURL);
  if (!feed || !archive || archive->scheme != "https") return false;
  if (archive->host != feed->host) return false;
  const std::optional<std::uint16_t> archivePort = effectivePort(*archive);
  // The archive's port is tested for a value first, because two empty ports would compare as
  // equal.
  if (!archivePort || archivePort != effectivePort(*feed)) return false;
  if (archive->userInfo || archive->query || archive->fragment) return false;
  if (folderOf(archive->path) != folderOf(feed->path)) return false;
  return lastComponent(archive->path) == expected;
}

}  // namespace norvale
