#pragma once

#include <memory>

namespace norvale {

class AppDelegate;
class QuitTrap;
class RecordingFlows;
class SettingsFlows;

// The recording owner of this build (NorvaleJP/recordingowner makes it);
// none while the platform offers no recording (AppServices::audio empty).
// Made once, for the delegate it is given, and lives no longer than it.
std::shared_ptr<RecordingFlows> makeRecordingOwner(AppDelegate& delegate);

// The settings flows over `standIn` with what the recording owner of this
// build provides of them (the document modality, the recording panel's
// language control); `standIn` itself when `recording` is not that owner.
// What a quit asks while `recording`'s capture must still be ended; none
// when `recording` is not that owner.
std::shared_ptr<QuitTrap> recordingQuitTrap(const std::shared_ptr<RecordingFlows>& recording);

std::shared_ptr<SettingsFlows> makeSettingsOwner(std::shared_ptr<SettingsFlows> standIn,
                                                 const std::shared_ptr<RecordingFlows>& recording);

}  // namespace norvale
