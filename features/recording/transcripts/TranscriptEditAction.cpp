/*
 * Turns correction actions into wire names and back, with the switch in rawValue() as the one
 * table both directions read.
 */
#include "features/recording/transcripts/TranscriptEditAction.h"

#include <nlohmann/json.hpp>

namespace norvale {

std::string_view rawValue(TranscriptEditAction action) {
  switch (action) {
    case TranscriptEditAction::replace:
      return "REPLACE";
    case TranscriptEditAction::speaker:
      return "SPEAKER";
    case TranscriptEditAction::split:
      return "SPLIT";
    case TranscriptEditAction::merge:
      return "MERGE";
  }
  // Reached only by a value outside the enum, since the switch covers all four.
  return "REPLACE";
}

std::optional<TranscriptEditAction> transcriptEditAction(std::string_view raw) {
  for (TranscriptEditAction action : allTranscriptEditActions)
    if (rawValue(action) == raw) return action;
  return std::nullopt;
}

std::optional<TranscriptEditAction> transcriptEditAction(const nlohmann::json* value) {
  // Null is tested first, so the result of a failed lookup can be passed straight in.
  if (!value || !value->is_string()) return std::nullopt;
  return transcriptEditAction(value->get_ref<const std::string&>());
}

}  // namespace norvale
