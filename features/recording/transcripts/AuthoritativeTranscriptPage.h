#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/recording/transcripts/TranscriptUtterance.h"

namespace norvale {

// One page of a meeting's authoritative transcript: the revision it was read
// at, its utterances, the service's cursors to the pages around it and
// whether its audio is uncertain. Built only through its two constructors,
// both of which enforce every bound, so every page in the system is within
// them. A plain value, copied freely; any thread.
class AuthoritativeTranscriptPage {
 public:
  // Rows of one page, and of a whole transcript window.
  static constexpr std::size_t maximumRows = 200;
  // Bytes of the rows' panel-row JSON (compact, sorted keys).
  static constexpr std::size_t maximumBytes = 524288;
  // Bytes of one cursor.
  static constexpr std::size_t maximumCursorBytes = 20000;

  // Parses the service's transcript reply. Throws TranscriptAuthoringFailure:
  // invalidResponse for a missing, mistyped or out-of-bounds field (one bad
  // utterance refuses the page), tooLarge for the size of the rows.
  explicit AuthoritativeTranscriptPage(const nlohmann::json& object);

  // Builds a page from parts: revision 1 ... 2^53 - 1, at most maximumRows
  // rows with distinct ids, cursors of at most maximumCursorBytes (an empty
  // cursor is stored as none), rows' JSON within maximumBytes. Throws as the
  // parse does.
  AuthoritativeTranscriptPage(std::int64_t revision, std::vector<TranscriptUtterance> rows,
                              std::optional<std::string> nextCursor,
                              std::optional<std::string> previousCursor, bool hasGap);

  std::int64_t revision() const { return revision_; }
  const std::vector<TranscriptUtterance>& rows() const { return rows_; }
  const std::optional<std::string>& nextCursor() const { return nextCursor_; }
  const std::optional<std::string>& previousCursor() const { return previousCursor_; }
  bool hasGap() const { return hasGap_; }

  // The byte length of the rows' JSON as measured against maximumBytes.
  std::size_t rowsJSONBytes() const { return rowsJSONBytes_; }

  // The byte length of the compact, sorted-key JSON array of `rows`' panel
  // rows. Throws TranscriptAuthoringFailure(tooLarge) when a row cannot be
  // written as JSON.
  static std::size_t measureRows(const std::vector<TranscriptUtterance>& rows);

  bool operator==(const AuthoritativeTranscriptPage&) const = default;

 private:
  std::int64_t revision_ = 1;
  std::vector<TranscriptUtterance> rows_;
  std::optional<std::string> nextCursor_;
  std::optional<std::string> previousCursor_;
  bool hasGap_ = false;
  std::size_t rowsJSONBytes_ = 2;
};

}  // namespace norvale
