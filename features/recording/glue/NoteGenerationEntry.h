#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/notes/editor/rules/SummaryInputReceipt.h"
#include "features/summaries/rules/SummaryTemplateChoice.h"

namespace norvale {

class RecordingEnvironment;
class NativeAudioFlowCoordinator;

// Generating the open note's summary from what it holds now: the shell's
// generate footer and the summary menu's choice of a template. It fixes the
// template with the note's recording coordinator and hands the work to it:
// "GENERATE" at once, "ENHANCE" (the user's raw notes are the input) only
// after the editor proved its input saved, keeping that proof for the
// coordinator to check for as long as the generation runs.
//
// Main thread only. The preparation task holds the environment, the editor,
// the coordinator and the client weakly and drops a result whose context
// went stale; the operation id keeps an older task from clearing a newer
// preparation.
class NoteGenerationEntry {
 public:
  WeakPtr<NoteGenerationEntry> weakPtr() { return weakFactory_.weakPtr(); }
  explicit NoteGenerationEntry(RecordingEnvironment& environment);

  // `notes` is the note's generation block {"phase", "canGenerate",
  // "action"}; nothing happens unless it offers a generation.
  void generate(const std::shared_ptr<NativeAudioFlowCoordinator>& flow,
                const nlohmann::json& notes, const std::optional<SummaryTemplateChoice>& choice);
  // The editor can prepare the raw notes for an ENHANCE now (the
  // coordinator's canPrepareEnhance).
  bool canPrepareEnhance() const;
  // Forgets the preparation and its proof (the panel or note closed).
  void reset();

  const std::optional<std::string>& preparationForTesting() const { return preparation_; }

 private:
  struct Context;

  void startEnhance(const std::shared_ptr<NativeAudioFlowCoordinator>& flow);
  bool contextHolds(const Context& context, bool preparing) const;

  RecordingEnvironment& environment_;
  std::optional<std::string> preparation_;
  std::optional<SummaryInputReceipt> receipt_;
  std::function<bool()> inputCurrent_;
  // Main thread only, so callbacks and tasks tie to it weakly with these;
  // last member.
  WeakPtrFactory<NoteGenerationEntry> weakFactory_{this};
};

}  // namespace norvale
