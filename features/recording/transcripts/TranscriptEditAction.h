#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace norvale {

// The four kinds of transcript correction, with their wire names.
enum class TranscriptEditAction { replace, speaker, split, merge };

inline constexpr std::array<TranscriptEditAction, 4> allTranscriptEditActions = {
    TranscriptEditAction::replace, TranscriptEditAction::speaker, TranscriptEditAction::split,
    TranscriptEditAction::merge};

// "REPLACE", "SPEAKER", "SPLIT", "MERGE".
std::string_view rawValue(TranscriptEditAction action);
// Exactly one of the four names, case-sensitive; nothing otherwise.
std::optional<TranscriptEditAction> transcriptEditAction(std::string_view raw);
// The same from a JSON value: nothing for a missing or non-string value.
std::optional<TranscriptEditAction> transcriptEditAction(const nlohmann::json* value);

}  // namespace norvale
