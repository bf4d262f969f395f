/*
 * Answers the recipes side's questions about the template editor by looking up the recording
 * owner's template editing afresh on each call, through a weak pointer, so that this adapter never
 * extends the owner's life.
 */
#include "app/composition/RecordingTemplateEditor.h"

#include <utility>

#include "base/check/WeakPtr.h"
#include "features/recording/glue/RecordingOwner.h"
#include "features/recording/glue/TemplateEditingGlue.h"

namespace norvale {

namespace {

class RecordingTemplateEditor final : public SummaryTemplateEditor {
 public:
  explicit RecordingTemplateEditor(WeakPtr<RecordingOwner> owner) : owner_(std::move(owner)) {}

  bool editorPresented() const override {
    const TemplateEditingGlue* glue = editing();
    return glue && glue->editorPresented();
  }
  bool editorOpening() const override {
    const TemplateEditingGlue* glue = editing();
    return glue && glue->editorOpening();
  }
  bool exitPending() const override {
    const TemplateEditingGlue* glue = editing();
    return glue && glue->exitPending();
  }
  void invalidate(bool purge) override {
    if (TemplateEditingGlue* glue = editing()) glue->invalidate(purge);
  }
  // With the owner gone or no editing made yet, the && stops first: the result is false and
  // `completion` is dropped without being called.
  bool requestExit(bool shellInhibited, bool editorInhibited,
                   std::function<void(bool)> completion) override {
    TemplateEditingGlue* glue = editing();
    return glue && glue->requestExit(shellInhibited, editorInhibited, std::move(completion));
  }
  // Goes to the owner itself, not through editing(), so it reaches the panel even when no template
  // editing was made.
  void closePanel() override {
    if (RecordingOwner* held = owner_.get()) held->finishCloseAudio(false);
  }

 private:
  // The owner makes its template editing on first use: none before.
  TemplateEditingGlue* editing() const {
    // Looked up per call and not kept, since the owner may go between calls.
    RecordingOwner* held = owner_.get();
    return held ? held->templateEditingIfMade() : nullptr;
  }

  WeakPtr<RecordingOwner> owner_;
};

}  // namespace

std::unique_ptr<SummaryTemplateEditor> recordingTemplateEditor(
    const std::shared_ptr<RecordingFlows>& recording) {
  // The cast gives null both for a null `recording` and for another implementation of
  // RecordingFlows.
  const std::shared_ptr<RecordingOwner> owner =
      std::dynamic_pointer_cast<RecordingOwner>(recording);
  if (!owner) return nullptr;
  return std::make_unique<RecordingTemplateEditor>(owner->weakPtr());
}

}  // namespace norvale
