#pragma once

#include <optional>

#include "features/recording/coordinator/RecordingAdmissionHost.h"
#include "features/recording/panel/rules/CapturePreferences.h"

namespace norvale::testing {

// An application that answers what a case sets: acting and applying are
// allowed until a case takes them back; no stored preferences unless set.
class FakeRecordingAdmission final : public RecordingAdmissionHost {
 public:
  bool acting = true;
  bool applying = true;
  std::optional<CapturePreferences> preferences;

  bool canAct() const override { return acting; }
  bool canApply() const override { return applying; }
  std::optional<CapturePreferences> capturePreferences() const override { return preferences; }
};

}  // namespace norvale::testing
