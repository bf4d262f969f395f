#pragma once

#include <memory>

namespace norvale {

class QuitTrap;
class RecordingEnvironment;
class RecordingFlows;
class SettingsFlows;
class SettingsLiveMicrophone;

// The recording owner of this build (NorvaleJP/recordingowner makes it);
// none while the platform offers no recording (AppServices::audio empty).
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

// The settings screen's reach into the recording in progress of that
// owner; none when `recording` is not it.
std::shared_ptr<SettingsLiveMicrophone> makeSettingsLiveMicrophone(
    const std::shared_ptr<RecordingFlows>& recording);

}  // namespace norvale
