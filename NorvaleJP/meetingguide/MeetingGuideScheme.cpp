/*
 * Answers the guide page's requests from a fixed table of files plus one script held in memory.
 * start tries the bootstrap URL first and the table second, and registration wraps the same lookup
 * in a handler for the web view configuration.
 */
#include "NorvaleJP/meetingguide/MeetingGuideScheme.h"

#include <exception>
#include <string_view>
#include <utility>

#include "core/files/BoundedRead.h"

namespace norvale {

namespace {

struct ServedFile {
  std::string_view url;
  std::string_view path;
  std::string_view mimeType;
};

// Each path is joined to resources_ and must stay relative, since an absolute one would replace
// the root in the join.
constexpr ServedFile kFiles[] = {
    {MeetingGuideScheme::kIndexURL, "MeetingGuide/index.html", "text/html"},
    {"norvale-jp-guide://bundle/MeetingGuide/guide.js", "MeetingGuide/guide.js", "text/javascript"},
    {"norvale-jp-guide://bundle/MeetingGuide/spotlight.js", "MeetingGuide/spotlight.js",
     "text/javascript"},
};

}  // namespace

MeetingGuideScheme::MeetingGuideScheme(std::filesystem::path resources, std::string bootstrap)
    : resources_(std::move(resources)),
      bootstrap_(std::make_shared<const std::string>(std::move(bootstrap))) {}

std::optional<SchemeResource> MeetingGuideScheme::start(const SchemeRequest& request) const {
  if (request.url == kBootstrapURL)
    return SchemeResource{"text/javascript",
                          std::vector<std::uint8_t>(bootstrap_->begin(), bootstrap_->end())};
  for (const ServedFile& file : kFiles) {
    if (request.url != file.url) continue;
    try {
      return SchemeResource{std::string(file.mimeType),
                            files::readFileBounded(resources_ / file.path, kFileLimit)};
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

URLSchemeRegistration MeetingGuideScheme::registration() const {
  // The handler owns this copy and so works after the original is gone; the copies share one
  // bootstrap text through the pointer.
  MeetingGuideScheme copy = *this;
  return {kScheme, [copy](const SchemeRequest& request) { return copy.start(request); }};
}

}  // namespace norvale
