/*
 * Converts the panel's tab and mode to and from the strings that stand for them. The parsers try
 * each listed enumerator through `rawValue`, so the spellings live in one place; an enumerator
 * left out of a parser's list would never be parsed.
 */
#include "features/recording/panel/rules/AudioPanelPresentation.h"

namespace norvale {

std::string_view rawValue(AudioPanelTab tab) {
  switch (tab) {
    case AudioPanelTab::transcript:
      return "transcript";
    case AudioPanelTab::summary:
      return "summary";
    case AudioPanelTab::audio:
      return "audio";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "transcript";
}

std::string_view rawValue(AudioPanelMode mode) {
  switch (mode) {
    case AudioPanelMode::recordingDetails:
      return "recording-details";
    case AudioPanelMode::summary:
      return "summary";
    case AudioPanelMode::templates:
      return "templates";
    case AudioPanelMode::templateEditor:
      return "template-editor";
  }
  return "recording-details";
}

std::optional<AudioPanelTab> audioPanelTab(std::string_view raw) {
  for (AudioPanelTab tab :
       {AudioPanelTab::transcript, AudioPanelTab::summary, AudioPanelTab::audio})
    if (rawValue(tab) == raw) return tab;
  return std::nullopt;
}

// Matching is exact and case-sensitive: "template-editor" gives `templateEditor`, while
// "templateEditor" or "" gives nullopt.
std::optional<AudioPanelMode> audioPanelMode(std::string_view raw) {
  for (AudioPanelMode mode : {AudioPanelMode::recordingDetails, AudioPanelMode::summary,
                              AudioPanelMode::templates, AudioPanelMode::templateEditor})
    if (rawValue(mode) == raw) return mode;
  return std::nullopt;
}

}  // namespace norvale
