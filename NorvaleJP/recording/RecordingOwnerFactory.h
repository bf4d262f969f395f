#pragma once

#include <memory>

namespace norvale {

class AppDelegate;
class RecordingFlows;

// The recording owner of this build (NorvaleJP/recordingowner makes it);
// none while the platform offers no recording (AppServices::audio empty).
// Made once, for the delegate it is given, and lives no longer than it.
std::shared_ptr<RecordingFlows> makeRecordingOwner(AppDelegate& delegate);

}  // namespace norvale
