#pragma once

#include <memory>

namespace norvale {

class QuitTrap;
class RecordingEnvironment;
class RecordingFlows;
class SettingsFlows;

// The recording owner of this build (NorvaleJP/recordingowner makes it);
// none while the platform offers no recording (the environment offers no audio platform).
// Made once; it keeps `environment` for its whole life.
std::shared_ptr<RecordingFlows> makeRecordingOwner(
    std::unique_ptr<RecordingEnvironment> environment);

// What a quit asks while `recording`'s capture must still be ended; none
// when `recording` is not that owner.
std::shared_ptr<QuitTrap> recordingQuitTrap(const std::shared_ptr<RecordingFlows>& recording);

// The settings flows over the settings `screen` with what the recording
// owner of this build provides of them (the document modality, the
// recording panel's language control); `screen` itself when `recording` is
// not that owner.
std::shared_ptr<SettingsFlows> makeSettingsOwner(std::shared_ptr<SettingsFlows> screen,
                                                 const std::shared_ptr<RecordingFlows>& recording);

}  // namespace norvale
