#pragma once

#include <optional>
#include <string_view>

namespace norvale {

enum class AudioPanelURLUse { page, resource };

// Whether `url` is the recording panel's page,
// "norvale-jp-audio://bundle/index.html", or, for `resource`, that page or
// its style sheet "norvale-jp-audio://bundle/audio.css". No port, query,
// fragment, user or password, and no other spelling. Pure.
bool audioPanelURL(std::optional<std::string_view> url, AudioPanelURLUse use);

}  // namespace norvale
