/*
 * Makes the recording owner, and layers the settings flows over it. The settings side keeps only
 * weak references to the recording owner, so its callbacks never prolong that owner's life.
 */
#include "app/owners/recording/RecordingOwnerFactory.h"

#include "app/AppDelegate.h"
#include "app/owners/recording/RecordingOwner.h"
#include "app/owners/recording/SettingsOwner.h"

namespace norvale {

std::shared_ptr<RecordingFlows> makeRecordingOwner(AppDelegate& delegate) {
  if (!delegate.services().audio) return nullptr;
  return std::make_shared<RecordingOwner>(delegate, delegate.services().audio);
}

std::shared_ptr<SettingsFlows> makeSettingsOwner(std::shared_ptr<SettingsFlows> standIn,
                                                 const std::shared_ptr<RecordingFlows>& recording) {
  const std::shared_ptr<RecordingOwner> owner =
      std::dynamic_pointer_cast<RecordingOwner>(recording);
  // The cast fails for a null `recording` as well as for another implementation; both get
  // `standIn` back unwrapped.
  if (!owner) return standIn;
  const std::weak_ptr<RecordingOwner> weak = owner;
  SettingsOwner::Built built;
  built.synchronizeDocumentModality = [weak] {
    if (std::shared_ptr<RecordingOwner> held = weak.lock()) held->synchronizeDocumentModality();
  };
  built.closeTranscriptPreferences = [weak] {
    if (std::shared_ptr<RecordingOwner> held = weak.lock()) held->closeTranscriptPreferences();
  };
  // Once the recording owner is gone there is no draft to protect, so this answers false and
  // settings may open.
  built.refuseForTranscriptDraft = [weak] {
    std::shared_ptr<RecordingOwner> held = weak.lock();
    return held && held->refuseSettingsForTranscriptDraft();
  };
  return std::make_shared<SettingsOwner>(std::move(standIn), std::move(built));
}

}  // namespace norvale
