/*
 * Makes the recording owner and, through a downcast from the RecordingFlows interface, draws from
 * it the quit trap and the two callbacks a settings owner needs.
 */
#include "features/recording/glue/RecordingOwnerFactory.h"

#include <utility>

#include "features/recording/glue/RecordingEnvironment.h"
#include "features/recording/glue/RecordingOwner.h"
#include "features/recording/glue/RecordingQuitTrap.h"
#include "features/recording/glue/SettingsOwner.h"

namespace norvale {

std::shared_ptr<RecordingFlows> makeRecordingOwner(
    std::unique_ptr<RecordingEnvironment> environment) {
  // Fetched while the environment is still held here, since the last line moves it away. With no
  // platform the result is null and the environment is destroyed with the parameter.
  std::shared_ptr<AudioPlatform> audio = environment->audioPlatform();
  if (!audio) return nullptr;
  return std::make_shared<RecordingOwner>(std::move(environment), std::move(audio));
}

std::shared_ptr<QuitTrap> recordingQuitTrap(const std::shared_ptr<RecordingFlows>& recording) {
  // Null both for a null argument and for another RecordingFlows implementation; either gives no
  // trap.
  const std::shared_ptr<RecordingOwner> owner =
      std::dynamic_pointer_cast<RecordingOwner>(recording);
  return owner ? owner->quitTrap() : nullptr;
}

std::shared_ptr<SettingsFlows> makeSettingsOwner(std::shared_ptr<SettingsFlows> screen,
                                                 const std::shared_ptr<RecordingFlows>& recording) {
  const std::shared_ptr<RecordingOwner> owner =
      std::dynamic_pointer_cast<RecordingOwner>(recording);
  if (!owner) return screen;
  // Weak, so the callbacks don't prolong the recording owner's life and do nothing once it is
  // gone.
  const WeakPtr<RecordingOwner> weak = owner->weakPtr();
  SettingsOwner::Built built;
  built.synchronizeDocumentModality = [weak] {
    if (RecordingOwner* held = weak.get()) held->synchronizeDocumentModality();
  };
  built.closeTranscriptPreferences = [weak] {
    if (RecordingOwner* held = weak.get()) held->closeTranscriptPreferences();
  };
  return std::make_shared<SettingsOwner>(std::move(screen), std::move(built));
}

}  // namespace norvale
