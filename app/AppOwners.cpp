#include "app/AppOwners.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "app/AppDelegate.h"
#include "app/AppFolderEnvironment.h"
#include "app/AppRecipeEnvironment.h"
#include "app/AppRecordingEnvironment.h"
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

void need(AppOwners& owners, bool bound, std::string_view name) {
  if (!bound) owners.unbound.emplace_back(name);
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
  if (std::shared_ptr<RecordingFlows> recording =
          makeRecordingOwner(std::make_unique<AppRecordingEnvironment>(delegate, owners))) {
    owners.recording = std::move(recording);
    replaced(owners, Feature::recording);
  }
  std::shared_ptr<QuitTrap> recordingTrap = recordingQuitTrap(owners.recording);
  need(owners, recordingTrap != nullptr, "quit: the recording's capture end");
  if (recordingTrap) owners.quitTraps.push_back(std::move(recordingTrap));
  // The settings screen's microphone section reaches the recording in
  // progress through the recording owner.
  std::shared_ptr<SettingsLiveMicrophone> liveMicrophone =
      makeSettingsLiveMicrophone(owners.recording);
  need(owners, liveMicrophone != nullptr, "settings: the running recording's microphone");
  owners.settings = makeSettingsScreenOwner(delegate, std::move(liveMicrophone));
  // A quit while a settings section loads or saves says why it waits.
  owners.quitTraps.push_back(std::make_shared<SettingsQuitTrap>(delegate.weakPtr()));
  replaced(owners, Feature::settings);
  // The sharing panel has no owner of its own: the auxiliary panels open it.
  replaced(owners, Feature::sharing);
  // The document modality and the panel's language control come with the
  // recording owner.
  const std::shared_ptr<SettingsFlows> screen = owners.settings;
  owners.settings = makeSettingsOwner(screen, owners.recording);
  need(owners, owners.settings != screen,
       "settings: the recording panel's document modality and language control");
  if (std::shared_ptr<HomeFlows> home = makeHomeOwner(delegate)) {
    owners.home = std::move(home);
    replaced(owners, Feature::homeList);
    // The chat's questions are answered by the home owner's chat presenter.
    owners.chat = std::make_shared<AppChatFlows>(delegate);
    replaced(owners, Feature::chat);
  }
  owners.folders = makeFolderOwner(std::make_unique<AppFolderEnvironment>(delegate, owners));
  const auto heldFolders = [weak = delegate.weakPtr()]() -> FolderFlows* {
    AppDelegate* held = weak.get();
    return held != nullptr ? held->owners().folders.get() : nullptr;
  };
  for (std::shared_ptr<QuitTrap>& trap : folderQuitTraps(heldFolders))
    owners.quitTraps.push_back(std::move(trap));
  replaced(owners, Feature::folders);
  replaced(owners, Feature::folderNavigation);
  bool templateEditing = false;
  owners.recipes = makeRecipeOwner(std::make_unique<AppRecipeEnvironment>(delegate, owners),
                                   owners.recording, templateEditing);
  need(owners, templateEditing, "recipes: the recording panel's template editor");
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
