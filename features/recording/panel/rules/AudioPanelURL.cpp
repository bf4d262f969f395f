#include "features/recording/panel/rules/AudioPanelURL.h"

namespace norvale {

bool audioPanelURL(std::optional<std::string_view> url, AudioPanelURLUse use) {
  // Every component is fixed, so exactly one spelling of each URL passes;
  // an empty "?", "#", ":" or "@" counts as present and fails the match.
  if (!url) return false;
  if (*url == "norvale-jp-audio://bundle/index.html") return true;
  return use == AudioPanelURLUse::resource && *url == "norvale-jp-audio://bundle/audio.css";
}

}  // namespace norvale
