#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/recording/panel/rules/CapturePreferences.h"

namespace norvale {

struct AudioCommand;

// The recording coordinator of one meeting as the recording panel's glue
// uses it: its panel state, its recording controls and the commands it
// performs. The recording coordinator implements it; tests use
// FakeAudioPanelFlow. Main thread only; nothing is thrown.
class AudioPanelFlow {
 public:
  virtual ~AudioPanelFlow() = default;

  // False once invalidated.
  virtual bool valid() const = 0;
  virtual std::int64_t epoch() const = 0;
  // The flow guard it was built with.
  virtual bool canAct() const = 0;
  // The coordinator's capture state ("IDLE", "RECORDING", ...).
  virtual std::string state() const = 0;
  // The capture state shown to the user.
  virtual std::string visibleCaptureState() const = 0;
  // The capture-session object of the service, when there is one.
  virtual bool hasSessionInfo() const = 0;
  // A transcript correction draft is open.
  virtual bool transcriptDraftOpen() const = 0;
  // The recording panel state; passes validateAudioPanelState.
  virtual nlohmann::json snapshot() const = 0;
  // {"notes", "captureState", "busy", "status", "elapsedSeconds", "canStart",
  // "canPause", "canResume", "canEnd"}.
  virtual nlohmann::json recordingSnapshot() const = 0;

  // Performs one panel command; with "END" and `stopWithoutSummary` the end
  // asks for no summary.
  virtual void handle(const AudioCommand& command,
                      const std::optional<CapturePreferences>& directPreferences,
                      std::function<bool()> startIsCurrent, bool stopWithoutSummary) = 0;
  virtual void setActiveTranscriptLanguage(const std::string& language, std::int64_t version) = 0;
  virtual void handleTemplateCatalogue(const AudioCommand& command,
                                       std::function<bool()> presentationCurrent) = 0;
  // The template editor's twelve commands (opening one, or addressing the
  // one shown).
  virtual void handleTemplateEditor(const AudioCommand& command,
                                    std::function<bool()> presentationCurrent) = 0;
  // Starts re-reading the summary details; the result is published.
  virtual void refreshSummaryDetails() = 0;
  virtual void stopPlayback() = 0;
  // Ends the coordinator for good.
  virtual void invalidate() = 0;
};

}  // namespace norvale
