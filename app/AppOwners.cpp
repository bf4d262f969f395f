#include "app/AppOwners.h"

#include <algorithm>

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/UnbuiltOwners.h"
#include "app/lifecycle/QuitTrap.h"
#include "app/owners/account/AccountOwnerFactory.h"
#include "app/owners/calendar/CalendarOwnerFactory.h"
#include "app/owners/folders/FolderOwnerFactory.h"
#include "app/owners/home/AppChatFlows.h"
#include "app/owners/home/HomeOwnerFactory.h"
#include "app/owners/meetings/MeetingActivityOwnerFactory.h"
#include "app/owners/notes/NoteDocumentOwnerFactory.h"
#include "app/owners/recipes/RecipeOwnerFactory.h"
#include "app/owners/recording/RecordingOwnerFactory.h"
#include "app/owners/settings/SettingsQuitTrap.h"
#include "app/owners/settings/SettingsScreenOwner.h"
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"
#include "features/recording/spool/OwnedSpoolLocation.h"
#include "features/recording/spool/owned/OwnedAudioSpoolFactory.h"
#include "features/shell/rules/ShellActionTable.h"

namespace norvale {

namespace {

void replaced(AppOwners& owners, Feature feature) {
  const std::string_view name = featureName(feature);
  std::erase_if(owners.standingIn, [name](const std::string& entry) { return entry == name; });
}

}  // namespace

AppOwners makeApplicationOwners(AppDelegate& delegate) {
  AppOwners owners = makeUnbuiltOwners(delegate);
  if (std::shared_ptr<AccountFlows> account = makeAccountOwner(delegate)) {
    owners.account = std::move(account);
    replaced(owners, Feature::account);
  }
  if (std::shared_ptr<NoteDocumentFlows> notes = makeNoteDocumentOwner(delegate)) {
    owners.notes = std::move(notes);
    replaced(owners, Feature::noteDocuments);
  }
  if (std::shared_ptr<RecordingFlows> recording = makeRecordingOwner(delegate)) {
    owners.recording = std::move(recording);
    replaced(owners, Feature::recording);
    if (std::shared_ptr<QuitTrap> trap = recordingQuitTrap(owners.recording))
      owners.quitTraps.push_back(std::move(trap));
  }
  // The settings screen's microphone section reaches the recording in
  // progress through the recording owner.
  owners.settings = makeSettingsScreenOwner(delegate, makeSettingsLiveMicrophone(owners.recording));
  // A quit while a settings section loads or saves says why it waits.
  owners.quitTraps.push_back(std::make_shared<SettingsQuitTrap>(delegate.weakPtr()));
  replaced(owners, Feature::settings);
  // The sharing panel has no owner of its own: the auxiliary panels open it.
  replaced(owners, Feature::sharing);
  // The document modality and the panel's language control come with the
  // recording owner.
  owners.settings = makeSettingsOwner(std::move(owners.settings), owners.recording);
  if (std::shared_ptr<HomeFlows> home = makeHomeOwner(delegate)) {
    owners.home = std::move(home);
    replaced(owners, Feature::homeList);
    // The chat's questions are answered by the home owner's chat presenter.
    owners.chat = std::make_shared<AppChatFlows>(delegate);
    replaced(owners, Feature::chat);
  }
  owners.folders = makeFolderOwner(delegate);
  for (std::shared_ptr<QuitTrap>& trap : folderQuitTraps(delegate))
    owners.quitTraps.push_back(std::move(trap));
  replaced(owners, Feature::folders);
  replaced(owners, Feature::folderNavigation);
  owners.recipes = makeRecipeOwner(delegate, owners.recording);
  replaced(owners, Feature::recipes);
  // The recipes owner also answers for both editors' guarded exits.
  replaced(owners, Feature::recipeEditors);
  // The sweeper of the application's own spool folder, started at launch
  // and every minute by the lifecycle.
  if (std::function<std::shared_ptr<GenericPasswordStore>()> keychain =
          delegate.services().spoolKeychain ? delegate.services().spoolKeychain
                                            : delegate.services().keychain) {
    owners.spool = std::make_shared<OwnedAudioSpoolFactory>(
        delegate.services().main, OwnedSpoolLocation::resolve(delegate.services().environment),
        [keychain]() -> std::unique_ptr<AudioSpoolKeyStore> {
          return std::make_unique<KeychainAudioSpoolKeyStore>(
              keychain(), KeychainAudioSpoolKeyStore::applicationService);
        });
    replaced(owners, Feature::audioSpool);
  }
  owners.calendar = makeCalendarOwner(delegate);
  replaced(owners, Feature::calendar);
  owners.noteEntry = makeOrdinaryNoteCreation(delegate);
  owners.activity = makeMeetingActivityOwner(delegate);
  replaced(owners, Feature::meetingActivity);
  return owners;
}

}  // namespace norvale
