#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>

// The transcript text check and the row form of the recording panel's
// transcript. Pure; never throw; any thread.

namespace norvale {

// A string of at most `maximum` Unicode scalars and `bytes` UTF-8 bytes,
// without U+0000, and, when `nonempty`, with a scalar outside the transcript
// white-space set (the Unicode spaces and line breaks, tabs and U+FEFF).
bool transcriptText(const nlohmann::json* value, std::size_t maximum, std::size_t bytes,
                    bool nonempty);

// One row of the panel's transcript: "id", "source", "text", "startMs",
// "endMs", plus all four of "partId", "partRevision", "final", "speakerKey"
// for an authoritative row, plus an optional "speakerLabel"; ids in
// canonical lower-case text, a live row's text up to 100000 scalars, an
// authoritative row's up to 20000.
bool validAudioTranscriptRow(const nlohmann::json& row);

}  // namespace norvale
