#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The recording panel's tab and mode. `recordingDetails` is the card docked
// at the bottom of the main window; the other modes are a modal sheet.
enum class AudioPanelTab { transcript, summary, audio };
enum class AudioPanelMode { recordingDetails, summary, templates, templateEditor };

// "transcript", "summary", "audio".
std::string_view rawValue(AudioPanelTab tab);
// "recording-details", "summary", "templates", "template-editor".
std::string_view rawValue(AudioPanelMode mode);
std::optional<AudioPanelTab> audioPanelTab(std::string_view raw);
std::optional<AudioPanelMode> audioPanelMode(std::string_view raw);

}  // namespace norvale
