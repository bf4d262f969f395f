/*
 * Builds the application's feature owners in dependency order and wires them to each other and to
 * the delegate. makeApplicationOwners drives the work: the account owner comes first because the
 * later environments read its session, and the recording owner comes before the settings, recipe
 * and quit parts drawn from it. Progress is noted in two lists, standingIn for features without an
 * owner at that point and unbound for connections that could not be made; neither stops the
 * construction. The makeApp...Environment functions each bundle the delegate's parts into the
 * Parts of one environment, which the owner made from it then takes over.
 */
#include "app/AppOwners.h"

#include <memory>
#include <string>
#include <string_view>

#include "app/AppDelegate.h"
#include "app/AppFolderEnvironment.h"
#include "app/AppRecipeEnvironment.h"
#include "app/AppRecordingEnvironment.h"
#include "app/AppServices.h"
#include "app/RecordingLiveMicrophone.h"
#include "app/composition/AccountOwnerFactory.h"
#include "app/composition/AppAccountEnvironment.h"
#include "app/composition/AppCalendarEnvironment.h"
#include "app/composition/AppChatEnvironment.h"
#include "app/composition/AppHomeChat.h"
#include "app/composition/AppHomeNoteSelectionEnvironment.h"
#include "app/composition/AppHomeOwnerEnvironment.h"
#include "app/composition/AppMeetingActivityEnvironment.h"
#include "app/composition/AppMeetingListEnvironment.h"
#include "app/composition/AppNoteDocumentEnvironment.h"
#include "app/composition/AppNoteFolderActionEnvironment.h"
#include "app/composition/AppNoteSelectionPanelOpeningEnvironment.h"
#include "app/composition/AppNoteTrashActionEnvironment.h"
#include "app/composition/AppRewriteEnvironment.h"
#include "app/composition/AppSettingsEnvironment.h"
#include "app/composition/AppSummaryVariantsEnvironment.h"
#include "app/composition/NoteDocumentOwnerFactory.h"
#include "app/composition/RecordingTemplateEditor.h"
#include "base/lifecycle/QuitTrap.h"
#include "features/calendar/glue/CalendarOwnerFactory.h"
#include "features/chat/glue/ChatOwner.h"
#include "features/chat/host/ServiceChatPaneFactory.h"
#include "features/folders/glue/FolderOwnerFactory.h"
#include "features/home/glue/HomeNoteSelection.h"
#include "features/home/glue/HomeOwner.h"
#include "features/meetings/glue/MeetingActivityOwnerFactory.h"
#include "features/recipes/glue/RecipeOwnerFactory.h"
#include "features/recording/glue/RecordingOwnerFactory.h"
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"
#include "features/recording/spool/OwnedSpoolLocation.h"
#include "features/recording/spool/owned/OwnedAudioSpoolFactory.h"
#include "features/settings/glue/SettingsQuitTrap.h"
#include "features/settings/glue/SettingsScreenOwner.h"
#include "features/shell/rules/ShellActionTable.h"

namespace norvale {

namespace {

// Says that `feature` has no owner of this build's own yet.
void standIn(AppOwners& owners, Feature feature) {
  // Appends without looking for an earlier entry, so a feature named twice is listed twice.
  owners.standingIn.emplace_back(featureName(feature));
}

// Records `name` when a connection between owners came back empty, and otherwise does nothing.
// Construction goes on either way, so the list shows afterwards what is not connected. The names
// are plain text, prefixed with the area that lacks the connection.
void need(AppOwners& owners, bool bound, std::string_view name) {
  if (!bound) owners.unbound.emplace_back(name);
}

}  // namespace

// True only when all fourteen slots named here are filled; one empty slot is enough to make it
// false. noteEntry, the quit traps and the unbound list do not count, so a complete set can still
// have unbound connections. makeApplicationOwners does not itself assign editors, cursorMirrors or
// summaries.
bool AppOwners::complete() const {
  return account && notes && editors && cursorMirrors && recording && spool && summaries && home &&
         chat && folders && recipes && calendar && activity && settings;
}

// Makes the two owners together because they share one note selection and the home owner talks to
// the chat owner. The order is selection, chat, then home. `owners.account` must already be set,
// since its session is read at once; nothing else is read from `owners`, and the environments get
// delegate.owners() instead.
HomeAndChatOwners makeHomeAndChatOwners(AppDelegate& delegate, const AppOwners& owners) {
  AppDelegate& d = delegate;
  const AccountSession account = owners.account->accountState();
  Executor& main = d.services().main;
  // The home list's note selection is the home owner's; the chat owner
  // answers about the notes selected in it.
  auto selection =
      std::make_shared<HomeNoteSelection>(std::make_unique<AppHomeNoteSelectionEnvironment>(
          AppHomeNoteSelectionEnvironment::Parts{account, d.windows(), d.owners(), d}));
  // The environment is given the selection object inside the HomeNoteSelection, the same one the
  // chat owner receives below, so both answer about the same selected notes.
  auto chatEnvironment = std::make_unique<AppChatEnvironment>(
      AppChatEnvironment::Parts{d.services(), account, d.launch(), d.windows(), d.owners(), d},
      selection->selection());
  auto rewriteEnvironment = std::make_unique<AppRewriteEnvironment>(
      AppRewriteEnvironment::Parts{d.services(), account, d.launch(), d.windows(), d.owners(), d});
  HomeAndChatOwners made;
  // The first argument uses the aliasing form of shared_ptr: it points at the inner selection but
  // shares ownership of the whole HomeNoteSelection. The chat owner therefore keeps that object
  // alive even if the home owner goes first.
  made.chat = std::make_shared<ChatOwner>(
      std::shared_ptr<SelectedNoteSelection>(selection, &selection->selection()),
      std::move(chatEnvironment),
      std::make_unique<ServiceChatPaneFactory>(main, d.services().webViews, d.services().chat),
      std::move(rewriteEnvironment));
  // One environment for each part of the home owner; all five slots are filled here before the
  // bundle is moved into it.
  HomeOwnerEnvironments environments;
  environments.home = std::make_unique<AppHomeOwnerEnvironment>(
      AppHomeOwnerEnvironment::Parts{main, account, d.windows(), d.owners(), d});
  environments.list = std::make_unique<AppMeetingListEnvironment>(
      AppMeetingListEnvironment::Parts{main, d.launch(), d.windows(), d.owners(), d});
  environments.opening = std::make_unique<AppNoteSelectionPanelOpeningEnvironment>(
      AppNoteSelectionPanelOpeningEnvironment::Parts{main, account, d.launch(), d.windows(),
                                                     d.folderOperations(), d.owners(), d});
  environments.trash = std::make_unique<AppNoteTrashActionEnvironment>(
      AppNoteTrashActionEnvironment::Parts{main, d.folderOperations(), d.owners(), d});
  environments.folder = std::make_unique<AppNoteFolderActionEnvironment>(
      AppNoteFolderActionEnvironment::Parts{main, d.folderOperations(), d.owners(), d});
  // Must come after made.chat is assigned, or AppHomeChat would be given an empty pointer. The
  // chat pointer is passed without a move because `made` still has to return it, while the local
  // `selection` is given up here, its alias having already gone to the chat owner.
  made.home = std::make_shared<HomeOwner>(std::move(selection),
                                          std::make_unique<AppHomeChat>(made.chat, d.owners()),
                                          std::move(environments));
  return made;
}

// The sequence of statements matters: each step may read slots of `owners` that earlier steps
// filled. Features that yield no owner are listed and skipped over, so the result can be partial;
// complete() tells whether the slots are filled.
AppOwners makeApplicationOwners(AppDelegate& delegate) {
  AppOwners owners;
  // Made by the platform's composition, which takes each name off as it
  // makes it.
  standIn(owners, Feature::noteEditor);
  standIn(owners, Feature::controlCursors);
  // First of the owners, because the environment builders for notes, recording, folders, recipes
  // and calendar, and makeHomeAndChatOwners, dereference owners.account to get the session. Its
  // own environment takes no session, which is what lets it be built before the account exists.
  owners.account = makeAccountOwner(makeAppAccountEnvironment(delegate), delegate.services());
  owners.notes = makeNoteDocumentOwner(delegate, owners);
  // May come back empty. The feature is then listed as standing in, and the empty pointer is still
  // handed to the steps below that derive something from the recording owner; those whose result
  // is tested with need() are listed as unbound when nothing comes back.
  owners.recording = makeRecordingOwner(makeAppRecordingEnvironment(delegate, owners));
  if (!owners.recording) standIn(owners, Feature::recording);
  std::shared_ptr<QuitTrap> recordingTrap = recordingQuitTrap(owners.recording);
  // The test has to stand before the push below, because moving the trap into the list leaves
  // recordingTrap empty.
  need(owners, recordingTrap != nullptr, "quit: the recording's capture end");
  if (recordingTrap) owners.quitTraps.push_back(std::move(recordingTrap));
  // The settings screen's microphone section reaches the recording in
  // progress through the recording owner.
  std::shared_ptr<SettingsLiveMicrophone> liveMicrophone =
      makeSettingsLiveMicrophone(owners.recording);
  // Checked before the pointer is moved into the settings owner. A missing microphone is only
  // noted; the settings screen owner is made all the same, with an empty pointer.
  need(owners, liveMicrophone != nullptr, "settings: the running recording's microphone");
  // This is the plain screen owner; the slot is replaced a few lines below by what
  // makeSettingsOwner returns for it.
  owners.settings =
      makeSettingsScreenOwner(makeAppSettingsEnvironment(delegate), std::move(liveMicrophone));
  // A quit while a settings section loads or saves says why it waits.
  owners.quitTraps.push_back(
      std::make_shared<SettingsQuitTrap>(makeAppSettingsEnvironment(delegate)));
  // The document modality and the panel's language control come with the
  // recording owner.
  const std::shared_ptr<SettingsFlows> screen = owners.settings;
  // `screen` keeps the earlier owner so that the result can be compared with it. If
  // makeSettingsOwner hands back the same pointer, nothing was added from the recording owner, the
  // comparison is false and the connection is listed as unbound; a different pointer counts as
  // bound.
  owners.settings = makeSettingsOwner(screen, owners.recording);
  need(owners, owners.settings != screen,
       "settings: the recording panel's document modality and language control");
  // Both owners come from one call so that they share a selection. Each is moved into its slot,
  // leaving homeAndChat empty.
  HomeAndChatOwners homeAndChat = makeHomeAndChatOwners(delegate, owners);
  owners.chat = std::move(homeAndChat.chat);
  owners.home = std::move(homeAndChat.home);
  owners.folders = makeFolderOwner(makeAppFolderEnvironment(delegate, owners));
  // Finds the folder owner at the time of the call instead of capturing it. The delegate is held
  // weakly, so the lambda neither keeps it alive nor touches it after it is gone. The result is
  // null both when the delegate no longer exists and when its folders slot is empty, so a user of
  // the lambda must allow for null.
  const auto heldFolders = [weak = delegate.weakPtr()]() -> FolderFlows* {
    AppDelegate* held = weak.get();
    return held != nullptr ? held->owners().folders.get() : nullptr;
  };
  // The folder traps are appended after those of the recording, if there is one, and of the
  // settings, so the list keeps the order in which the owners were made.
  for (std::shared_ptr<QuitTrap>& trap : folderQuitTraps(heldFolders))
    owners.quitTraps.push_back(std::move(trap));
  std::unique_ptr<SummaryTemplateEditor> templateEditor = recordingTemplateEditor(owners.recording);
  // Tested before the editor is moved into the recipe owner, which is made even when there is no
  // editor to give it.
  need(owners, templateEditor != nullptr, "recipes: the recording panel's template editor");
  owners.recipes =
      makeRecipeOwner(makeAppRecipeEnvironment(delegate, owners), std::move(templateEditor));
  // The recipes owner also answers for both editors' guarded exits.
  // The sweeper of the application's own spool folder, started at launch
  // and every minute by the lifecycle.
  if (std::function<std::shared_ptr<GenericPasswordStore>()> keychain =
          delegate.services().spoolKeychain ? delegate.services().spoolKeychain
                                            : delegate.services().keychain) {
    // `keychain` is the service's spoolKeychain when that is set and its general keychain
    // otherwise. For example, with both set only spoolKeychain is used; with neither set, the
    // condition fails and the audio spool is listed as standing in.
    owners.spool = std::make_shared<OwnedAudioSpoolFactory>(
        delegate.services().main, OwnedSpoolLocation::resolve(delegate.services().environment),
        [keychain]() -> std::unique_ptr<AudioSpoolKeyStore> {
          // Runs whenever the factory asks for a key store, and each run calls keychain() for the
          // password store beneath it. The function is captured by value because the variable it
          // comes from ends with the if statement.
          return std::make_unique<KeychainAudioSpoolKeyStore>(
              keychain(), KeychainAudioSpoolKeyStore::applicationService);
        });
  } else {
    standIn(owners, Feature::audioSpool);
  }
  // The calendar environment takes its session from `owners`, but reaches home, notes, settings,
  // activity and recipes through delegate.owners().
  owners.calendar = makeCalendarOwner(makeAppCalendarEnvironment(delegate, owners));
  owners.noteEntry = makeOrdinaryNoteCreation(delegate, owners);
  // Made after the calendar, whose environment was nevertheless given the delegate's activity
  // slot; the environments refer to owners in both directions, whichever is made first.
  owners.activity = makeMeetingActivityOwner(makeAppMeetingActivityEnvironment(delegate));
  // The summary menu opens over the main window's shell page: the
  // platform's composition makes it.
  standIn(owners, Feature::summaries);
  return owners;
}

// Takes no AppOwners argument and reads no session, unlike the builders that need the account
// owner to exist. The delegate is passed both as the source of the parts and as the operations
// object.
std::unique_ptr<AppAccountEnvironment> makeAppAccountEnvironment(AppDelegate& delegate) {
  return std::make_unique<AppAccountEnvironment>(AppAccountEnvironment::Parts{
      .windows = delegate.windows(),
      .launch = delegate.launch(),
      .owners = delegate.owners(),
      .services = delegate.services(),
      .operations = delegate,
  });
}

// `owners` serves only for the account session, so its account slot must be filled before the
// call. delegateAlive gives the environment a way to tell whether the delegate still exists.
std::unique_ptr<AppCalendarEnvironment> makeAppCalendarEnvironment(AppDelegate& delegate,
                                                                   const AppOwners& owners) {
  return std::make_unique<AppCalendarEnvironment>(AppCalendarEnvironment::Parts{
      .account = owners.account->accountState(),
      .launch = delegate.launch(),
      .windows = delegate.windows(),
      .mainExecutor = delegate.services().main,
      .launchEnvironment = delegate.services().environment,
      .browser = delegate.services().browser,
      .userDefaults = delegate.services().userDefaults,
      .calendarPlatform = delegate.services().calendar,
      .operations = delegate,
      .homeFlows = delegate.owners().home,
      .noteDocuments = delegate.owners().notes,
      .settingsFlows = delegate.owners().settings,
      .activityFlows = delegate.owners().activity,
      .recipeFlows = delegate.owners().recipes,
      .delegateAlive = delegate.weakPtr(),
  });
}

// Two sources meet here: the session comes from the `owners` passed in, which must already hold an
// account, and the flows come from the delegate's own slots. The folder slot itself is among them,
// although the folder owner is made from this environment and so cannot exist before it.
std::unique_ptr<AppFolderEnvironment> makeAppFolderEnvironment(AppDelegate& delegate,
                                                               AppOwners& owners) {
  const AppOwners& slots = delegate.owners();
  return std::make_unique<AppFolderEnvironment>(
      AppFolderEnvironment::Parts{
          .services = delegate.services(),
          .tasks = delegate.tasks(),
          .folderOperations = delegate.folderOperations(),
          .account = owners.account->accountState(),
          .launch = delegate.launch(),
          .windows = delegate.windows(),
          .operations = delegate,
          .folderFlows = slots.folders,
          .accountFlows = slots.account,
          .noteDocuments = slots.notes,
          .recordingFlows = slots.recording,
          .summaryFlows = slots.summaries,
          .recipeFlows = slots.recipes,
          .activityFlows = slots.activity,
          .settingsFlows = slots.settings,
          .chatFlows = slots.chat,
          .homeFlows = slots.home,
      },
      owners);
}

// Needs no account owner, since no session is among its parts; the delegate's owners are passed as
// a whole.
std::unique_ptr<AppMeetingActivityEnvironment> makeAppMeetingActivityEnvironment(
    AppDelegate& delegate) {
  return std::make_unique<AppMeetingActivityEnvironment>(AppMeetingActivityEnvironment::Parts{
      .windows = delegate.windows(),
      .launch = delegate.launch(),
      .owners = delegate.owners(),
      .services = delegate.services(),
      .tasks = delegate.tasks(),
      .operations = delegate,
      .delegateAlive = delegate.weakPtr(),
  });
}

// Reads the session from `owners`, while the owners part is the delegate's set; the two arguments
// are not interchangeable, because the account must be present in the first at the time of the
// call.
std::unique_ptr<AppNoteDocumentEnvironment> makeAppNoteDocumentEnvironment(
    AppDelegate& delegate, const AppOwners& owners) {
  return std::make_unique<AppNoteDocumentEnvironment>(AppNoteDocumentEnvironment::Parts{
      .account = owners.account->accountState(),
      .windows = delegate.windows(),
      .launch = delegate.launch(),
      .owners = delegate.owners(),
      .services = delegate.services(),
      .tasks = delegate.tasks(),
      .operations = delegate,
      .delegateAlive = delegate.weakPtr(),
  });
}

// The account appears twice: as the session, read now from `owners`, and as the accountFlows slot
// of the delegate.
std::unique_ptr<AppRecipeEnvironment> makeAppRecipeEnvironment(AppDelegate& delegate,
                                                               AppOwners& owners) {
  const AppOwners& slots = delegate.owners();
  return std::make_unique<AppRecipeEnvironment>(
      AppRecipeEnvironment::Parts{
          .services = delegate.services(),
          .windows = delegate.windows(),
          .account = owners.account->accountState(),
          .launch = delegate.launch(),
          .operations = delegate,
          .accountFlows = slots.account,
          .calendarFlows = slots.calendar,
          .folderFlows = slots.folders,
          .homeFlows = slots.home,
          .chatFlows = slots.chat,
          .activityFlows = slots.activity,
          .noteDocuments = slots.notes,
          .recipeFlows = slots.recipes,
          .settingsFlows = slots.settings,
      },
      owners);
}

// Called early in makeApplicationOwners, before the calendar, activity, recipe, settings, chat and
// home owners are made, though it names the slots of all six. Only the account has to be present
// in `owners`.
std::unique_ptr<AppRecordingEnvironment> makeAppRecordingEnvironment(AppDelegate& delegate,
                                                                     AppOwners& owners) {
  const AppOwners& slots = delegate.owners();
  return std::make_unique<AppRecordingEnvironment>(
      AppRecordingEnvironment::Parts{
          .services = delegate.services(),
          .tasks = delegate.tasks(),
          .windows = delegate.windows(),
          .account = owners.account->accountState(),
          .launch = delegate.launch(),
          .operations = delegate,
          .recordingFlows = slots.recording,
          .noteDocuments = slots.notes,
          .calendarFlows = slots.calendar,
          .activityFlows = slots.activity,
          .recipeFlows = slots.recipes,
          .settingsFlows = slots.settings,
          .summaryFlows = slots.summaries,
          .chatFlows = slots.chat,
          .homeFlows = slots.home,
      },
      owners);
}

// makeApplicationOwners calls this twice, for the screen owner and for the settings quit trap;
// every call gives a separate environment over the same delegate.
std::unique_ptr<AppSettingsEnvironment> makeAppSettingsEnvironment(AppDelegate& delegate) {
  return std::make_unique<AppSettingsEnvironment>(AppSettingsEnvironment::Parts{
      .launch = delegate.launch(),
      .windows = delegate.windows(),
      .owners = delegate.owners(),
      .services = delegate.services(),
      .folderOperations = delegate.folderOperations(),
      .operations = delegate,
      .delegateAlive = delegate.weakPtr(),
  });
}

// Takes just the main executor and the modals from the services, not the whole set. The designated
// initializers must follow the order in which Parts declares its fields, so a field added there
// has to be placed here in the same position.
std::unique_ptr<AppSummaryVariantsEnvironment> makeAppSummaryVariantsEnvironment(
    AppDelegate& delegate, const AppOwners& owners) {
  return std::make_unique<AppSummaryVariantsEnvironment>(AppSummaryVariantsEnvironment::Parts{
      .windows = delegate.windows(),
      .account = owners.account->accountState(),
      .launch = delegate.launch(),
      .mainExecutor = delegate.services().main,
      .modals = delegate.services().modals,
      .tasks = delegate.tasks(),
      .operations = delegate,
      .recordingFlows = delegate.owners().recording,
      .activityFlows = delegate.owners().activity,
      .folderFlows = delegate.owners().folders,
      .noteDocuments = delegate.owners().notes,
      .settingsFlows = delegate.owners().settings,
      .delegateAlive = delegate.weakPtr(),
  });
}

}  // namespace norvale
