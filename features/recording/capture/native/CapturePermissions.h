#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string_view>

#include "base/async/Task.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

class MicrophoneAuthorization;

// The usage descriptions the application declares for each kind of capture,
// read from its packaged settings object (the one the launch configuration
// reads). Their presence is the application's promise to tell the user why it
// records; without it, capture is refused before anybody is asked.
inline constexpr std::string_view kMicrophoneUsageDescriptionKey = "NSMicrophoneUsageDescription";
inline constexpr std::string_view kAudioCaptureUsageDescriptionKey =
    "NSAudioCaptureUsageDescription";

// The permission step before a recording starts: returns once capture of
// every source in `sources` may start, and otherwise throws
// AudioCaptureFailure:
// - `invalidState` when `sources` is empty;
// - the microphone first: `missingUsageDescription` when its description is
//   absent, not a string or empty (nobody is asked); then its authorisation:
//   authorised goes on, denied or restricted is `permissionDenied` without
//   asking, not determined asks exactly once and a refusal is
//   `permissionDenied`;
// - then other applications' sound: only its description is checked, the
//   same way. So a request for both can ask for the microphone and still fail
//   on the missing system-audio description.
// A description made only of spaces counts as present. `bundleInfo` is
// untrusted (any JSON value; a non-object has no descriptions) and is kept by
// the task, since the system-audio check reads it after the wait for an
// answer. Main thread: the task resumes on its executor after the
// authorisation answers. `authorization` must outlive the task.
Task<void> requestPermissions(std::set<AudioSource> sources, nlohmann::json bundleInfo,
                              MicrophoneAuthorization& authorization);

}  // namespace norvale
