/*
 * Binds two fixed addresses to files under the given root, pairing each exact URL with its content
 * type and relative name.
 */
#include "features/recording/panel/host/AudioPanelScheme.h"

namespace norvale {

AudioPanelScheme::AudioPanelScheme(std::filesystem::path root)
    : FixedFileScheme(kScheme, std::move(root),
                      {{"norvale-jp-audio://bundle/index.html", "text/html", "index.html", {}},
                       {"norvale-jp-audio://bundle/audio.css", "text/css", "audio.css", {}}},
                      kFileLimit) {}

}  // namespace norvale
