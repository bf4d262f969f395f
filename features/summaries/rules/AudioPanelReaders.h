#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>

// The value readers of the recording panel's bridge, shared by the admission
// of its commands and the check of the state pushed to it. Each takes a
// possibly absent value (null pointer = absent key) and answers; none
// throws or keeps state. Callable from any thread.

namespace norvale {

// A UUID string in canonical lower-case text.
bool audioUUID(const nlohmann::json* value);
// A JSON boolean; the numbers 0 and 1 are not.
bool audioBool(const nlohmann::json* value);
// A string of at most `maximum` Unicode scalars without U+0000.
bool audioText(const nlohmann::json* value, std::size_t maximum);
// 1 to 200 characters, each a Latin letter, a digit or one of : . _ / -.
bool audioModel(const nlohmann::json* value);
// An array of at most two distinct strings, each "MIC" or "SYSTEM"; at least
// one when `nonempty`.
bool audioSources(const nlohmann::json* value, bool nonempty);
// The microphone picker block: its seven keys, at most 256 devices with
// unique tokens and printable labels, and a selected token exactly when the
// selection is "DEVICE" and that token is one of the devices.
bool audioMicrophoneInput(const nlohmann::json* value);

}  // namespace norvale
