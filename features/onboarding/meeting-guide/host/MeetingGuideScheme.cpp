/*
 * Fixes the list of URLs the guide's scheme serves: the bootstrap text is held in memory behind a
 * shared pointer, while the index page and the guide script are named by paths relative to the
 * resource folder.
 */
#include "features/onboarding/meeting-guide/host/MeetingGuideScheme.h"

#include <memory>

namespace norvale {

MeetingGuideScheme::MeetingGuideScheme(std::filesystem::path resources, std::string bootstrap)
    : FixedFileScheme(kScheme, std::move(resources),
                      {{kBootstrapURL,
                        "text/javascript",
                        {},
                        std::make_shared<const std::string>(std::move(bootstrap))},
                       {kIndexURL, "text/html", "MeetingGuide/index.html", {}},
                       {"norvale-jp-guide://bundle/MeetingGuide/guide.js",
                        "text/javascript",
                        "MeetingGuide/guide.js",
                        {}}},
                      kFileLimit) {}

}  // namespace norvale
