#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace norvale {

// One utterance of a meeting's transcript, as the service hands it out
// (authoritative: it belongs to a transcript part) or as the live stream
// delivers it (live: no part). A plain value, copied freely; any thread.
// The JSON constructor trusts nothing and refuses rather than repairs.
struct TranscriptUtterance {
  std::string id;      // lower-case canonical UUID
  std::string source;  // "MIC", "SYSTEM" or "IMPORTED"
  std::string text;    // at most 20000 scalars and 80000 bytes, no U+0000
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::optional<std::string> partID;  // lower-case canonical UUID
  std::optional<std::int64_t> partRevision;
  std::optional<bool> final;
  std::optional<std::string> speakerKey;
  std::optional<std::string> speakerLabel;  // non-blank when present
  std::optional<std::int64_t> partOrder;

  TranscriptUtterance() = default;
  // Parses one utterance object of the service's transcript read. Throws
  // TranscriptAuthoringFailure(invalidResponse) on the first violation; keys
  // it does not know are ignored.
  explicit TranscriptUtterance(const nlohmann::json& object);

  // It carries a part, a part revision and the part's final flag.
  bool authoritative() const { return partID && partRevision && final; }

  // The row of the recording panel's transcript: the five base keys, and
  // for an authoritative utterance also the part keys and the speaker (null
  // when absent). Never the part order; a live row never has a speaker.
  nlohmann::json wire() const;

  bool operator==(const TranscriptUtterance&) const = default;
};

}  // namespace norvale
