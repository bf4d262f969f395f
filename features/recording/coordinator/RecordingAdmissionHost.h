#pragma once

#include <optional>

#include "features/recording/panel/rules/CapturePreferences.h"

namespace norvale {

// What the application decides for a recording flow: whether the flow may
// still act for the session, workspace, note load and meeting it was made
// for, whether a summary may go into the note now, and the user's capture
// preferences. Main thread only. Shared with the checks the flow hands its
// summary and template parts, which may ask after the flow is gone: an
// implementation holds what it reads weakly.
class RecordingAdmissionHost {
 public:
  virtual ~RecordingAdmissionHost() = default;

  virtual bool canAct() const = 0;
  virtual bool canApply() const = 0;
  // None: the flow has no stored preferences to start from or to fence a
  // start with.
  virtual std::optional<CapturePreferences> capturePreferences() const = 0;
};

}  // namespace norvale
