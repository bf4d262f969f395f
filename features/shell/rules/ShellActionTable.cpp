/*
 * Builds the list of commands the shell route knows and looks them up by name. A row ties an
 * action to its dispatch step, its owning feature, its kind, its traits, the rule that judges its
 * payload and the payload's type. The rows are written grouped by dispatch step, then sorted by
 * action, because the lookup is a binary search. The list is made once, at the first use, and
 * stays unchanged until the program ends, so callers may keep pointers into it. A lookup tells
 * only that an action is known; whether a payload is acceptable is for the row's rule to say.
 */
#include "features/shell/rules/ShellActionTable.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json/BridgeValues.h"
#include "features/calendar/rules/CalendarCommands.h"
#include "features/folders/files/FolderFilesPayloads.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/navigation/FolderNavigationCommands.h"
#include "features/folders/navigation/FolderNavigationWire.h"
#include "features/folders/navigation/NoteFolderCommands.h"
#include "features/folders/navigation/NoteFolderWire.h"
#include "features/folders/rules/FolderCommands.h"
#include "features/folders/rules/FolderWire.h"
#include "features/home/rules/HomeListCommands.h"
#include "features/home/rules/NoteSelectionCommands.h"
#include "features/home/rules/NoteSelectionWire.h"
#include "features/home/rules/NoteTrashWire.h"
#include "features/home/rules/SearchCommands.h"
#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/notes/document/rules/NoteDocumentCommands.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/recipes/rules/RecipeCommands.h"
#include "features/recipes/rules/RecipeEditorEntry.h"
#include "features/recipes/rules/RecipeWire.h"
#include "features/settings/rules/CaptureCommands.h"
#include "features/settings/rules/OpenSettingsPayload.h"
#include "features/settings/rules/SettingsCommands.h"
#include "features/shell/rules/SummaryMenuCommands.h"

namespace norvale {

// Gives the owner's name as a phrase that fits inside a sentence, which is why the entries start
// in lower case and some carry an article. The views point at string literals, so a caller may
// keep them without copying.
std::string_view featureName(Feature feature) {
  // There is no default label, so a compiler that checks switches over enumerations can report a
  // feature added without a phrase here. A default would silence that report.
  switch (feature) {
    // The lifecycle also owns the rows of the last dispatch step, such as CLOSE_SUMMARY_MENU and
    // SELECT_NOTE_SUMMARY_TEMPLATE, though their names speak of summaries. The owner has to be
    // read from the row and not from the action's name.
    case Feature::lifecycle:
      return "the application lifecycle";
    // Owns RETRY_STARTUP alone. That row shares the recovery step with the retries of other
    // features, but it is a typed row without a payload, while the others there go through the
    // note recovery wire.
    case Feature::startup:
      return "start-up";
    // Owns RETRY_CONNECTION, whose payload is nevertheless judged by NoteRecoveryWire. The wire
    // that admits an action and the feature that owns it are separate columns and need not match.
    case Feature::reachability:
      return "server reachability";
    // Both account rows, OPEN_LOGIN and LOGOUT, sit before the signed-in gate. Only LOGOUT has the
    // trait for commands while the settings are open.
    case Feature::account:
      return "account and login";
    // Its rows fall into two steps: the retries and LOAD_LATEST_NOTE belong to recovery, before
    // the signed-in gate, while CREATE_NOTE, KIND, DRAFT_NOTE_TITLE and OPEN_NOTE are named
    // actions after it.
    case Feature::noteDocuments:
      return "note documents";
    // No row of the table has the note editor, the control cursors or the audio spool as its
    // owner. Their phrases are here because the function covers the features, not just the owners
    // of shell commands.
    case Feature::noteEditor:
      return "the note editor";
    case Feature::controlCursors:
      return "the note controls' cursor mirrors";
    // Recording also owns GENERATE_RECORDING_NOTES and OPEN_SUMMARY_TEMPLATES, so a change to
    // those belongs with recording and not with summaries, which has OPEN_SUMMARY_MENU as its one
    // row.
    case Feature::recording:
      return "recording";
    case Feature::summaries:
      return "summaries";
    // This owner reaches beyond the SEARCH rows: note selection, the note trash and both chat
    // layouts are its rows too. HOME is as well, yet it is dispatched before the signed-in gate,
    // so one owner's rows can lie in different steps.
    case Feature::homeList:
      return "the home list and search";
    // Owns CHAT, a plain named action, and OPEN_SELECTED_CHAT, which works on the selected notes
    // and is therefore admitted by the note selection wire with an epoch and a revision.
    case Feature::chat:
      return "chat";
    // Three features share the folder commands, and the prefix alone does not tell them apart.
    // FOLDER_NAV rows belong to folder navigation, other FOLDER rows to folders, except
    // FOLDER_CHAT_LAYOUT, which is the home list's although FolderWire judges its payload.
    case Feature::folders:
      return "folders";
    // Putting selected notes into a folder is counted here as well: ADD_SELECTED_TO_FOLDER,
    // CREATE_SELECTED_FOLDER and the NOTE_FOLDER rows have this owner, but NoteFolderWire as their
    // rule instead of FolderNavigationWire.
    case Feature::folderNavigation:
      return "folder navigation";
    // Owns the FILES rows. Two of them, FILES_TEXT_SAVE and FILES_TEXT_CLOSE, have a rule of their
    // own that refuses them on the shell channel.
    case Feature::folderDocuments:
      return "folder documents";
    case Feature::recipes:
      return "recipes";
    // The editors own just the four ways into an editor: NEW_RECIPE, EDIT_RECIPE, COPY_RECIPE and
    // RECOVER_RECIPE_DRAFT, all judged by validRecipeEditorEntry. Loading, previewing and running
    // recipes stay with the recipes feature and RecipeWire.
    case Feature::recipeEditors:
      return "recipe and template editors";
    // The summary notification switch and its permission check are owned here, while
    // SET_MEETING_ACTIVITY_NOTIFICATIONS and the calendar display switches are owned by settings.
    case Feature::calendar:
      return "calendar and notifications";
    case Feature::meetingActivity:
      return "meeting activity and metadata";
    case Feature::sharing:
      return "sharing";
    case Feature::settings:
      return "settings";
    case Feature::localBackend:
      return "the local backend";
    case Feature::audioSpool:
      return "the audio spool";
  }
  // Reached only for a value that matches no case, for example one cast from a number. It keeps
  // the function from running off its end, so a message built from the result still reads as a
  // sentence.
  return "an unknown subsystem";
}

namespace {

using nlohmann::json;

// The folder text-document commands on the shell channel: they come only
// through their own channel, where FolderFilesWire::textCommand decides.
bool textChannelOnly(std::string_view, const json&) {
  // Refuses whatever the payload holds, so FILES_TEXT_SAVE and FILES_TEXT_CLOSE cannot come in
  // under this rule. They still need rows: the rows record their owner and payload type, and
  // shellActionModule walks the table to list the actions of both channels. Removing the rows
  // would drop the two names from the page's module. The other FILES_TEXT actions use the ordinary
  // wire rule.
  return false;
}

// These constants shorten the table below, where a scoped enumerator and a cast in each row would
// hide the columns. A row gets exactly one of them; no row joins two traits.
constexpr Traits none = 0;
// Carried by HOME_CHAT_LAYOUT and FOLDER_CHAT_LAYOUT alone. The two lie in different dispatch
// steps and have different payload types, so the trait is what marks them as the same sort of
// command.
constexpr Traits chatLayout = static_cast<Traits>(Trait::chatLayout);
// Carried by DEVELOPMENT, EDIT_METADATA and SHARE, which have three different owners. A new
// command does not gain the trait from its owner; it has to be given in the row.
constexpr Traits audioNotice = static_cast<Traits>(Trait::audioCloseNotice);
// OPEN_SETTINGS and CLOSE_SETTINGS do not carry this one, and have a dispatch step of their own.
// Calendar account rows carry it, but JOIN_CALENDAR_EVENT and OPEN_CALENDAR_EVENT do not, so a new
// calendar row needs a decision and not a copy of its neighbour.
constexpr Traits settingsOpen = static_cast<Traits>(Trait::whileSettingsOpen);
// Given to OPEN_FOLDER and FOLDER_BREADCRUMB, the two rows that lead to a particular folder.
// OPEN_FOLDERS, one letter longer, has ownHandler instead.
constexpr Traits folderOpening = static_cast<Traits>(Trait::folderOpening);
// For HOME, VIEW, OPEN_SEARCH_RESULT and OPEN_FOLDER_NOTE. The conditional form below is a
// separate trait, so code that asks about one does not learn about the other.
constexpr Traits departs = static_cast<Traits>(Trait::departsFolderChat);
// For OPEN_NOTE and OPEN_RECIPES. Opening a note from the list has this conditional trait, while
// opening one from a folder or from the search results has the unconditional one above.
constexpr Traits departsWhenMine = static_cast<Traits>(Trait::departsFolderChatWhenMine);
// OPEN_FOLDERS is the only row with it. That row has no payload, yet it is a wire row, so
// FolderWire still decides whether the command is admitted.
constexpr Traits ownHandler = static_cast<Traits>(Trait::ownHandler);
// A real row has a clause that acts on the command in its dispatch step.
constexpr RowKind real = RowKind::real;
// A row of this kind is known and its payload is checked, but on this route it leads to the
// publication alone. NOTE_TRASH_RETRY is one: an open trash panel takes it, and without a panel
// there is nothing for it to act on.
constexpr RowKind publishOnly = RowKind::publishOnly;
using Step = DispatchStep;

// A row its feature's wire admits, whose handler gets the payload read into
// `Payload`: the wire's rule for the action is that struct's read.
template <ShellPayload Payload>
ShellActionRow wireRow(std::string_view action, Step step, Feature owner, RowKind kind,
                       Traits traits, PayloadRule rule) {
  // The payload type cannot be deduced from the arguments, so each call names it. Nothing here
  // compares it with the rule: one rule such as FolderWire::command serves many actions with
  // different payloads and tells them apart by the action's name. Whoever adds a row must pick the
  // struct which that wire reads for that action. The page flag is not among these values and
  // keeps its default.
  return {action, step, owner, kind, traits, rule, payloadTypeOf<Payload>()};
}

// A row the shell page never posts.
ShellActionRow notFromPage(ShellActionRow row) {
  // The row is taken by value and handed back changed, so the call can wrap either kind of row
  // inside the list. The flag changes nothing else: the row keeps its rule and its kind, and find
  // returns it like any other.
  row.postedByPage = false;
  return row;
}

// The order below is for the reader; the sort at the end discards it, and a command's turn in
// dispatch comes from its step column. `using enum` lets owners stand without a prefix, and those
// names hide the constants above, so a feature called `none` or `real` would take their place
// here. Take OPEN_NOTE: a named step, owned by note documents, real, with the conditional
// departure trait, its payload read as an IDPayload. Adding, renaming or removing an action
// changes the text of shellActionModule, so the page's module must be written anew; changing
// another column does not.
std::vector<ShellActionRow> makeRows() {
  using enum Feature;
  // action, its clause's dispatch step, its owner, its kind, the frame's
  // lists it is on, its payload rule.
  std::vector<ShellActionRow> rows = {
      // Before the signed-in gate.
      wireRow<EpochPayload>("START_LOCAL_BACKEND", Step::localBackend, localBackend, real, none,
                            &LocalBackendWire::command),
      wireRow<EpochPayload>("CHECK_LOCAL_BACKEND_STATUS", Step::localBackend, localBackend, real,
                            none, &LocalBackendWire::command),
      wireRow<EpochPayload>("REGISTER_LOCAL_BACKEND_SERVICE", Step::localBackend, localBackend,
                            real, none, &LocalBackendWire::command),
      wireRow<EpochPayload>("OPEN_LOCAL_BACKEND_SERVICE_SETTINGS", Step::localBackend, localBackend,
                            real, none, &LocalBackendWire::command),
      wireRow<EpochPayload>("RETRY_CONNECTION", Step::recovery, reachability, real, none,
                            &NoteRecoveryWire::command),
      typedRow<NoPayload>("RETRY_STARTUP", Step::recovery, startup, real, none),
      wireRow<NoteOperationPayload>("RETRY_NOTE_SAVE", Step::recovery, noteDocuments, real, none,
                                    &NoteRecoveryWire::command),
      wireRow<NoteOperationPayload>("RETRY_NOTE_INPUT_RELEASE", Step::recovery, noteDocuments, real,
                                    none, &NoteRecoveryWire::command),
      wireRow<NoteOperationPayload>("LOAD_LATEST_NOTE", Step::recovery, noteDocuments, real, none,
                                    &NoteRecoveryWire::command),
      notFromPage(typedRow<OpenSettingsPayload>("OPEN_SETTINGS", Step::settingsOpenClose, settings,
                                                real, none)),
      typedRow<NoPayload>("CLOSE_SETTINGS", Step::settingsOpenClose, settings, real, none),
      typedRow<NoPayload>("OPEN_LOGIN", Step::beforeSignedInGate, account, real, none),
      typedRow<NoPayload>("LOGOUT", Step::beforeSignedInGate, account, real, settingsOpen),
      typedRow<NoPayload>("DEVELOPMENT", Step::beforeSignedInGate, lifecycle, real, audioNotice),
      typedRow<NoPayload>("HOME", Step::beforeSignedInGate, homeList, real, departs),
      // Set routing.
      wireRow<EpochRevisionPayload>("TRASH_SELECTED_NOTES", Step::setRouting, homeList, real, none,
                                    &NoteTrashWire::command),
      wireRow<IDPayload>("RESTORE_NOTE", Step::setRouting, homeList, real, none,
                         &NoteTrashWire::command),
      // Without an open trash panel these have no clause: the panel takes them.
      wireRow<EpochRevisionPayload>("NOTE_TRASH_CLOSE", Step::setRouting, homeList, publishOnly,
                                    none, &NoteTrashWire::command),
      wireRow<EpochRevisionPayload>("NOTE_TRASH_RETRY", Step::setRouting, homeList, publishOnly,
                                    none, &NoteTrashWire::command),
      wireRow<EpochRevisionPayload>("NOTE_TRASH_RECONCILE", Step::setRouting, homeList, publishOnly,
                                    none, &NoteTrashWire::command),
      wireRow<EpochRevisionPayload>("NOTE_TRASH_ABANDON", Step::setRouting, homeList, publishOnly,
                                    none, &NoteTrashWire::command),
      wireRow<EpochRevisionPayload>("ADD_SELECTED_TO_FOLDER", Step::setRouting, folderNavigation,
                                    real, none, &NoteFolderWire::command),
      wireRow<EpochRevisionPayload>("CREATE_SELECTED_FOLDER", Step::setRouting, folderNavigation,
                                    real, none, &NoteFolderWire::command),
      wireRow<EpochRevisionPayload>("NOTE_FOLDER_CLOSE", Step::setRouting, folderNavigation,
                                    publishOnly, none, &NoteFolderWire::command),
      wireRow<EpochRevisionPayload>("NOTE_FOLDER_RETRY", Step::setRouting, folderNavigation,
                                    publishOnly, none, &NoteFolderWire::command),
      wireRow<EpochRevisionPayload>("NOTE_FOLDER_RECONCILE", Step::setRouting, folderNavigation,
                                    publishOnly, none, &NoteFolderWire::command),
      wireRow<NoteFolderModePayload>("NOTE_FOLDER_MODE", Step::setRouting, folderNavigation,
                                     publishOnly, none, &NoteFolderWire::command),
      wireRow<NoteFolderPagePayload>("NOTE_FOLDER_PAGE", Step::setRouting, folderNavigation,
                                     publishOnly, none, &NoteFolderWire::command),
      wireRow<NoteFolderChoicePayload>("NOTE_FOLDER_CHOOSE", Step::setRouting, folderNavigation,
                                       publishOnly, none, &NoteFolderWire::command),
      wireRow<NoteFolderCreatePayload>("NOTE_FOLDER_CREATE", Step::setRouting, folderNavigation,
                                       publishOnly, none, &NoteFolderWire::command),
      wireRow<NoteSelectionTogglePayload>("NOTE_SELECTION_SET", Step::setRouting, homeList, real,
                                          none, &NoteSelectionWire::command),
      notFromPage(wireRow<NoteSelectionTogglePayload>("NOTE_SELECTION_SINGLE", Step::setRouting,
                                                      homeList, real, none,
                                                      &NoteSelectionWire::command)),
      wireRow<NoteSelectionRangePayload>("NOTE_SELECTION_RANGE", Step::setRouting, homeList, real,
                                         none, &NoteSelectionWire::command),
      wireRow<EpochRevisionPayload>("NOTE_SELECTION_CLEAR", Step::setRouting, homeList, real, none,
                                    &NoteSelectionWire::command),
      wireRow<NoteSelectionVisiblePayload>("NOTE_SELECTION_VISIBLE", Step::setRouting, homeList,
                                           real, none, &NoteSelectionWire::command),
      wireRow<EpochRevisionPayload>("OPEN_SELECTED_CHAT", Step::setRouting, chat, real, none,
                                    &NoteSelectionWire::command),
      wireRow<FolderFilesPayload>("FILES_OPEN", Step::setRouting, folderDocuments, real, none,
                                  &FolderFilesWire::command),
      wireRow<FolderFilesPayload>("FILES_CLOSE", Step::setRouting, folderDocuments, real, none,
                                  &FolderFilesWire::command),
      wireRow<FolderFilesPayload>("FILES_IMPORT", Step::setRouting, folderDocuments, real, none,
                                  &FolderFilesWire::command),
      wireRow<FolderFilesPayload>("FILES_NEW_TEXT", Step::setRouting, folderDocuments, real, none,
                                  &FolderFilesWire::command),
      wireRow<FolderFilesPayload>("FILES_REFRESH", Step::setRouting, folderDocuments, real, none,
                                  &FolderFilesWire::command),
      wireRow<FolderFilesPayload>("FILES_RECONCILE", Step::setRouting, folderDocuments, real, none,
                                  &FolderFilesWire::command),
      wireRow<FolderFilesSearchPayload>("FILES_SEARCH", Step::setRouting, folderDocuments, real,
                                        none, &FolderFilesWire::command),
      wireRow<FolderFilesPagePayload>("FILES_PAGE", Step::setRouting, folderDocuments, real, none,
                                      &FolderFilesWire::command),
      wireRow<FolderFilesDocumentPayload>("FILES_OPEN_SOURCE", Step::setRouting, folderDocuments,
                                          real, none, &FolderFilesWire::command),
      wireRow<FolderFilesDocumentPayload>("FILES_EDIT_TEXT", Step::setRouting, folderDocuments,
                                          real, none, &FolderFilesWire::command),
      wireRow<FolderFilesDocumentPayload>("FILES_DELETE", Step::setRouting, folderDocuments, real,
                                          none, &FolderFilesWire::command),
      wireRow<FolderFilesDocumentPayload>("FILES_RETRY", Step::setRouting, folderDocuments, real,
                                          none, &FolderFilesWire::command),
      wireRow<FolderFilesDocumentPayload>("FILES_DOWNLOAD", Step::setRouting, folderDocuments, real,
                                          none, &FolderFilesWire::command),
      wireRow<FolderFilesModalPayload>("FILES_DELETE_CONFIRM", Step::setRouting, folderDocuments,
                                       real, none, &FolderFilesWire::command),
      wireRow<FolderFilesModalPayload>("FILES_CANCEL_MODAL", Step::setRouting, folderDocuments,
                                       real, none, &FolderFilesWire::command),
      wireRow<FolderFilesModalPayload>("FILES_TEXT_DISCARD", Step::setRouting, folderDocuments,
                                       real, none, &FolderFilesWire::command),
      wireRow<FolderFilesTextStatusPayload>("FILES_TEXT_STATUS", Step::setRouting, folderDocuments,
                                            real, none, &FolderFilesWire::command),
      wireRow<FolderFilesResolvePayload>("FILES_TEXT_RESOLVE", Step::setRouting, folderDocuments,
                                         real, none, &FolderFilesWire::command),
      wireRow<FolderFilesSelectPayload>("FILES_SELECT", Step::setRouting, folderDocuments, real,
                                        none, &FolderFilesWire::command),
      wireRow<FolderFilesPayload>("FILES_CLEAR_SELECTION", Step::setRouting, folderDocuments, real,
                                  none, &FolderFilesWire::command),
      wireRow<FolderFilesTextPayload>("FILES_TEXT_SAVE", Step::setRouting, folderDocuments, real,
                                      none, &textChannelOnly),
      wireRow<FolderFilesTextPayload>("FILES_TEXT_CLOSE", Step::setRouting, folderDocuments, real,
                                      none, &textChannelOnly),
      wireRow<FolderNavigationRootsPagePayload>("FOLDER_NAV_ROOTS_PAGE", Step::setRouting,
                                                folderNavigation, real, none,
                                                &FolderNavigationWire::command),
      wireRow<FolderNavigationTogglePayload>("FOLDER_NAV_TOGGLE", Step::setRouting,
                                             folderNavigation, real, none,
                                             &FolderNavigationWire::command),
      wireRow<FolderNavigationChildrenPagePayload>("FOLDER_NAV_CHILDREN_PAGE", Step::setRouting,
                                                   folderNavigation, real, none,
                                                   &FolderNavigationWire::command),
      wireRow<FolderNavigationPopupOpenPayload>("FOLDER_NAV_POPUP_OPEN", Step::setRouting,
                                                folderNavigation, real, none,
                                                &FolderNavigationWire::command),
      wireRow<FolderNavigationPopupClosePayload>("FOLDER_NAV_POPUP_CLOSE", Step::setRouting,
                                                 folderNavigation, real, none,
                                                 &FolderNavigationWire::command),
      wireRow<FolderNavigationPopupPagePayload>("FOLDER_NAV_POPUP_PAGE", Step::setRouting,
                                                folderNavigation, real, none,
                                                &FolderNavigationWire::command),
      wireRow<FolderNavigationOpenPayload>("FOLDER_NAV_OPEN", Step::setRouting, folderNavigation,
                                           real, none, &FolderNavigationWire::command),
      wireRow<FolderNavigationBackPayload>("FOLDER_NAV_BACK", Step::setRouting, folderNavigation,
                                           real, none, &FolderNavigationWire::command),
      wireRow<FolderNavigationRetryPayload>("FOLDER_NAV_RETRY", Step::setRouting, folderNavigation,
                                            real, none, &FolderNavigationWire::command),
      wireRow<OpenFolderPayload>("OPEN_FOLDER", Step::setRouting, folders, real, folderOpening,
                                 &FolderWire::command),
      wireRow<FolderBreadcrumbPayload>("FOLDER_BREADCRUMB", Step::setRouting, folders, real,
                                       folderOpening, &FolderWire::command),
      wireRow<NoPayload>("OPEN_FOLDERS", Step::setRouting, folders, real, ownHandler,
                         &FolderWire::command),
      wireRow<FolderChatLayoutPayload>("FOLDER_CHAT_LAYOUT", Step::setRouting, homeList, real,
                                       chatLayout, &FolderWire::command),
      wireRow<NewFolderPayload>("NEW_FOLDER", Step::setRouting, folders, real, none,
                                &FolderWire::command),
      wireRow<RenameFolderPayload>("RENAME_FOLDER", Step::setRouting, folders, real, none,
                                   &FolderWire::command),
      wireRow<AddFolderNotesPayload>("ADD_FOLDER_NOTES", Step::setRouting, folders, real, none,
                                     &FolderWire::command),
      wireRow<RemoveFolderNotePayload>("REMOVE_FOLDER_NOTE", Step::setRouting, folders, real, none,
                                       &FolderWire::command),
      wireRow<FolderDraftReportPayload>("FOLDER_DRAFT", Step::setRouting, folders, real, none,
                                        &FolderWire::command),
      wireRow<FolderCommitPayload>("FOLDER_COMMIT", Step::setRouting, folders, real, none,
                                   &FolderWire::command),
      wireRow<FolderClosePayload>("FOLDER_CLOSE", Step::setRouting, folders, real, none,
                                  &FolderWire::command),
      wireRow<FolderCancelPayload>("FOLDER_CANCEL", Step::setRouting, folders, real, none,
                                   &FolderWire::command),
      wireRow<FolderAbandonPayload>("FOLDER_ABANDON", Step::setRouting, folders, real, none,
                                    &FolderWire::command),
      wireRow<FolderQueryPayload>("FOLDER_QUERY", Step::setRouting, folders, real, none,
                                  &FolderWire::command),
      wireRow<FolderPagePayload>("FOLDER_PAGE", Step::setRouting, folders, real, none,
                                 &FolderWire::command),
      wireRow<FolderSelectPayload>("FOLDER_SELECT", Step::setRouting, folders, real, none,
                                   &FolderWire::command),
      wireRow<FolderSelectPagePayload>("FOLDER_SELECT_PAGE", Step::setRouting, folders, real, none,
                                       &FolderWire::command),
      wireRow<FolderAddSelectedPayload>("FOLDER_ADD_SELECTED", Step::setRouting, folders, real,
                                        none, &FolderWire::command),
      wireRow<FolderReconcilePayload>("FOLDER_RECONCILE", Step::setRouting, folders, real, none,
                                      &FolderWire::command),
      wireRow<FolderRefreshPayload>("FOLDER_REFRESH", Step::setRouting, folders, real, none,
                                    &FolderWire::command),
      wireRow<FolderMoreNotesPayload>("FOLDER_MORE_NOTES", Step::setRouting, folders, real, none,
                                      &FolderWire::command),
      wireRow<NewChildFolderPayload>("NEW_CHILD_FOLDER", Step::setRouting, folders, real, none,
                                     &FolderWire::command),
      wireRow<OpenFolderSettingsPayload>("OPEN_FOLDER_SETTINGS", Step::setRouting, folders, real,
                                         none, &FolderWire::command),
      wireRow<OpenFolderMovePayload>("OPEN_FOLDER_MOVE", Step::setRouting, folders, real, none,
                                     &FolderWire::command),
      wireRow<FolderMoveQueryPayload>("FOLDER_MOVE_QUERY", Step::setRouting, folders, real, none,
                                      &FolderWire::command),
      wireRow<FolderMovePagePayload>("FOLDER_MOVE_PAGE", Step::setRouting, folders, real, none,
                                     &FolderWire::command),
      wireRow<FolderMoveSelectPayload>("FOLDER_MOVE_SELECT", Step::setRouting, folders, real, none,
                                       &FolderWire::command),
      wireRow<FolderMovePreviewPayload>("FOLDER_MOVE_PREVIEW", Step::setRouting, folders, real,
                                        none, &FolderWire::command),
      wireRow<FolderMoveConfirmPayload>("FOLDER_MOVE_CONFIRM", Step::setRouting, folders, real,
                                        none, &FolderWire::command),
      wireRow<FolderSettingsSavePayload>("FOLDER_SETTINGS_SAVE", Step::setRouting, folders, real,
                                         none, &FolderWire::command),
      wireRow<FolderKeepEditingPayload>("FOLDER_KEEP_EDITING", Step::setRouting, folders, real,
                                        none, &FolderWire::command),
      wireRow<OpenFolderDeletePayload>("OPEN_FOLDER_DELETE", Step::setRouting, folders, real, none,
                                       &FolderWire::command),
      wireRow<FolderDeletePreviewPayload>("FOLDER_DELETE_PREVIEW", Step::setRouting, folders, real,
                                          none, &FolderWire::command),
      wireRow<FolderDeleteConfirmPayload>("FOLDER_DELETE_CONFIRM", Step::setRouting, folders, real,
                                          none, &FolderWire::command),
      wireRow<FolderDeleteCancelPayload>("FOLDER_DELETE_CANCEL", Step::setRouting, folders, real,
                                         none, &FolderWire::command),
      wireRow<OpenFolderNotePayload>("OPEN_FOLDER_NOTE", Step::setRouting, folders, real, departs,
                                     &FolderWire::command),
      // Named actions.
      typedRow<NoPayload>("OPEN_RECIPES", Step::named, recipes, real, departsWhenMine),
      typedRow<NoPayload>("CLOSE_RECIPES", Step::named, recipes, real, none),
      wireRow<NewRecipePayload>("NEW_RECIPE", Step::named, recipeEditors, real, none,
                                &validRecipeEditorEntry),
      wireRow<EditRecipePayload>("EDIT_RECIPE", Step::named, recipeEditors, real, none,
                                 &validRecipeEditorEntry),
      wireRow<CopyRecipePayload>("COPY_RECIPE", Step::named, recipeEditors, real, none,
                                 &validRecipeEditorEntry),
      wireRow<RecoverRecipeDraftPayload>("RECOVER_RECIPE_DRAFT", Step::named, recipeEditors, real,
                                         none, &validRecipeEditorEntry),
      wireRow<LoadRecipesPayload>("LOAD_RECIPES", Step::named, recipes, real, none,
                                  &RecipeWire::command),
      wireRow<PageRecipesPayload>("PAGE_RECIPES", Step::named, recipes, real, none,
                                  &RecipeWire::command),
      wireRow<PreviewRecipePayload>("PREVIEW_RECIPE", Step::named, recipes, real, none,
                                    &RecipeWire::command),
      wireRow<SetRecipeSavedPayload>("SET_RECIPE_SAVED", Step::named, recipes, real, none,
                                     &RecipeWire::command),
      wireRow<SearchRecipeTargetsPayload>("SEARCH_RECIPE_TARGETS", Step::named, recipes, real, none,
                                          &RecipeWire::command),
      wireRow<PageRecipeTargetsPayload>("PAGE_RECIPE_TARGETS", Step::named, recipes, real, none,
                                        &RecipeWire::command),
      wireRow<SelectRecipeTargetPayload>("SELECT_RECIPE_TARGET", Step::named, recipes, real, none,
                                         &RecipeWire::command),
      wireRow<SelectRecipeModelPayload>("SELECT_RECIPE_MODEL", Step::named, recipes, real, none,
                                        &RecipeWire::command),
      wireRow<RunRecipePayload>("RUN_RECIPE", Step::named, recipes, real, none,
                                &RecipeWire::command),
      wireRow<RetryRecipeRunPayload>("RETRY_RECIPE_RUN", Step::named, recipes, real, none,
                                     &RecipeWire::command),
      wireRow<OpenRecipeResultPayload>("OPEN_RECIPE_RESULT", Step::named, recipes, real, none,
                                       &RecipeWire::command),
      wireRow<ResetRecipeRunPayload>("RESET_RECIPE_RUN", Step::named, recipes, real, none,
                                     &RecipeWire::command),
      typedRow<MicrophoneSelectionPayload>("SET_MICROPHONE_SELECTION", Step::named, settings, real,
                                           settingsOpen),
      typedRow<NoPayload>("REFRESH_MICROPHONE_DEVICES", Step::named, settings, real, settingsOpen),
      notFromPage(typedRow<MicrophoneDevicePayload>("SET_MICROPHONE_DEVICE", Step::named, settings,
                                                    real, settingsOpen)),
      typedRow<NoPayload>("CHECK_AUDIO_PERMISSIONS", Step::named, settings, real, settingsOpen),
      typedRow<NoPayload>("PREPARE_LOCAL_DIAGNOSTICS", Step::named, settings, real, settingsOpen),
      typedRow<NoPayload>("SAVE_LOCAL_DIAGNOSTICS", Step::named, settings, real, settingsOpen),
      typedRow<NoPayload>("CANCEL_LOCAL_DIAGNOSTICS", Step::named, settings, real, settingsOpen),
      typedRow<RecordingPreferencesPayload>("SET_RECORDING_PREFERENCES", Step::named, settings,
                                            real, settingsOpen),
      typedRow<NoPayload>("REFRESH_AI_PREFERENCES", Step::named, settings, real, settingsOpen),
      typedRow<AiPreferencesPayload>("SAVE_AI_PREFERENCES", Step::named, settings, real,
                                     settingsOpen),
      typedRow<WorkspaceGlossaryPayload>("SAVE_WORKSPACE_GLOSSARY", Step::named, settings, real,
                                         settingsOpen),
      typedRow<NoPayload>("REFRESH_PROFILE", Step::named, settings, real, settingsOpen),
      typedRow<ProfilePayload>("SAVE_PROFILE", Step::named, settings, real, settingsOpen),
      typedRow<NoPayload>("REFRESH_LOGIN_ITEM", Step::named, settings, real, settingsOpen),
      typedRow<EnabledPayload>("SET_LOGIN_ITEM", Step::named, settings, real, settingsOpen),
      typedRow<NoPayload>("OPEN_LOGIN_ITEM_SETTINGS", Step::named, settings, real, settingsOpen),
      typedRow<AppearancePayload>("SET_APPEARANCE", Step::named, settings, real, settingsOpen),
      typedRow<EnabledPayload>("SET_MISSION_CONTROL", Step::named, settings, real, settingsOpen),
      typedRow<EnabledPayload>("SET_CALENDAR_MENU_DISPLAY", Step::named, settings, real,
                               settingsOpen),
      typedRow<EnabledPayload>("SET_CALENDAR_ZERO_PARTICIPANTS", Step::named, settings, real,
                               settingsOpen),
      typedRow<NoPayload>("REFRESH_SUMMARY_PREFERENCE", Step::named, settings, real, settingsOpen),
      typedRow<SummaryPreferencePayload>("SET_SUMMARY_PREFERENCE", Step::named, settings, real,
                                         settingsOpen),
      typedRow<MeetingActivityNotificationsPayload>("SET_MEETING_ACTIVITY_NOTIFICATIONS",
                                                    Step::named, settings, real, settingsOpen),
      typedRow<CaptureRetentionPolicyPayload>("SET_CAPTURE_RETENTION_POLICY", Step::named, settings,
                                              real, settingsOpen),
      // The settings page's draft report has no handler: the publication alone.
      notFromPage(typedRow<SettingsDraftStatePayload>("SETTINGS_DRAFT_STATE", Step::named, settings,
                                                      publishOnly, settingsOpen)),
      typedRow<EnabledPayload>("SET_SUMMARY_NOTIFICATIONS", Step::named, calendar, real,
                               settingsOpen),
      typedRow<NoPayload>("CHECK_SUMMARY_NOTIFICATION_PERMISSION", Step::named, calendar, real,
                          settingsOpen),
      typedRow<NoPayload>("SEARCH_CLEAR", Step::named, homeList, real, none),
      typedRow<SearchQueryPayload>("SEARCH_QUERY", Step::named, homeList, real, none),
      typedRow<SearchQueryPayload>("SEARCH_SHOW_RESULTS", Step::named, homeList, real, none),
      typedRow<SearchSourceKindPayload>("SEARCH_SOURCE_KIND", Step::named, homeList, real, none),
      typedRow<SearchDatePresetPayload>("SEARCH_DATE_PRESET", Step::named, homeList, real, none),
      typedRow<SearchDatesPayload>("SEARCH_DATES", Step::named, homeList, real, none),
      typedRow<SearchFilterPayload>("SEARCH_FILTER", Step::named, homeList, real, none),
      typedRow<NoPayload>("SEARCH_CLOSE_PALETTE", Step::named, homeList, real, none),
      typedRow<NoPayload>("SEARCH_BACK", Step::named, homeList, real, none),
      typedRow<SearchPagePayload>("SEARCH_PAGE", Step::named, homeList, real, none),
      typedRow<IDPayload>("OPEN_SEARCH_RESULT", Step::named, homeList, real, departs),
      typedRow<NoPayload>("SEARCH_SCOPE_OPEN", Step::named, homeList, real, none),
      typedRow<NoPayload>("SEARCH_SCOPE_CLOSE", Step::named, homeList, real, none),
      typedRow<NoPayload>("SEARCH_SCOPE_CLEAR_RESULTS", Step::named, homeList, real, none),
      typedRow<SearchScopeQueryPayload>("SEARCH_SCOPE_QUERY", Step::named, homeList, real, none),
      typedRow<SearchPagePayload>("SEARCH_SCOPE_PAGE", Step::named, homeList, real, none),
      typedRow<IDPayload>("SEARCH_SCOPE_SELECT", Step::named, homeList, real, none),
      typedRow<NoPayload>("SEARCH_SCOPE_CLEAR", Step::named, homeList, real, none),
      typedRow<ChatLayoutPayload>("HOME_CHAT_LAYOUT", Step::named, homeList, real, chatLayout),
      typedRow<NoPayload>("CONNECT_CALENDAR", Step::named, calendar, real, settingsOpen),
      typedRow<NoPayload>("REOPEN_CALENDAR_AUTHORIZATION", Step::named, calendar, real,
                          settingsOpen),
      typedRow<NoPayload>("ADD_CALENDAR_ACCOUNT", Step::named, calendar, real, settingsOpen),
      typedRow<NoPayload>("REFRESH_CALENDAR", Step::named, calendar, real, settingsOpen),
      typedRow<NoPayload>("DISCONNECT_CALENDAR", Step::named, calendar, real, settingsOpen),
      typedRow<IDPayload>("SELECT_CALENDAR_CONNECTION", Step::named, calendar, real, settingsOpen),
      typedRow<SelectCalendarsPayload>("SELECT_CALENDARS", Step::named, calendar, real,
                                       settingsOpen),
      typedRow<CalendarRemindersPayload>("SET_CALENDAR_REMINDERS", Step::named, calendar, real,
                                         settingsOpen),
      typedRow<NoPayload>("REFRESH_CALENDAR_REMINDERS", Step::named, calendar, real, settingsOpen),
      typedRow<IDPayload>("JOIN_CALENDAR_EVENT", Step::named, calendar, real, none),
      typedRow<IDPayload>("OPEN_CALENDAR_EVENT", Step::named, calendar, real, none),
      typedRow<NoPayload>("CREATE_NOTE", Step::named, noteDocuments, real, none),
      typedRow<NoteKindPayload>("KIND", Step::named, noteDocuments, real, none),
      typedRow<DraftNoteTitlePayload>("DRAFT_NOTE_TITLE", Step::named, noteDocuments, real, none),
      typedRow<IDPayload>("OPEN_NOTE", Step::named, noteDocuments, real, departsWhenMine),
      typedRow<ListViewPayload>("VIEW", Step::named, homeList, real, departs),
      typedRow<NoPayload>("REFRESH", Step::named, homeList, real, none),
      typedRow<NoPayload>("MORE", Step::named, homeList, real, none),
      typedRow<NoPayload>("EDIT_METADATA", Step::named, meetingActivity, real, audioNotice),
      typedRow<NoPayload>("SHARE", Step::named, sharing, real, audioNotice),
      notFromPage(typedRow<NoPayload>("START_RECORDING", Step::named, recording, real, none)),
      notFromPage(typedRow<NoPayload>("PAUSE_RECORDING", Step::named, recording, real, none)),
      typedRow<NoPayload>("END_RECORDING", Step::named, recording, real, none),
      notFromPage(typedRow<NoPayload>("RESUME_RECORDING", Step::named, recording, real, none)),
      typedRow<NoPayload>("AUDIO", Step::named, recording, real, none),
      typedRow<NoPayload>("GENERATE_RECORDING_NOTES", Step::named, recording, real, none),
      notFromPage(
          typedRow<NoPayload>("OPEN_SUMMARY_TEMPLATES", Step::named, recording, real, none)),
      typedRow<OpenSummaryMenuPayload>("OPEN_SUMMARY_MENU", Step::named, summaries, real, none),
      typedRow<NoPayload>("CHAT", Step::named, chat, real, none),
      // Admitted, but no clause of their own on this route: the publication
      // alone. The summary template choice is taken by the summary menu's route
      // before it would get here.
      notFromPage(typedRow<CaptureSourcePayload>("SET_CAPTURE_SOURCE", Step::other, lifecycle,
                                                 publishOnly, none)),
      notFromPage(typedRow<CapturePreferencesPayload>("SET_CAPTURE_PREFERENCES", Step::other,
                                                      lifecycle, publishOnly, none)),
      notFromPage(
          typedRow<NoPayload>("OPEN_SUMMARY_DETAILS", Step::other, lifecycle, publishOnly, none)),
      typedRow<NoPayload>("CLOSE_SUMMARY_MENU", Step::other, lifecycle, publishOnly, none),
      typedRow<SelectNoteSummaryTemplatePayload>("SELECT_NOTE_SUMMARY_TEMPLATE", Step::other,
                                                 lifecycle, publishOnly, none),
  };
  // find depends on this order, and its comparison must stay the same as this one. Names compare
  // character by character, and an underscore comes after the capital letters: OPEN_FOLDER,
  // OPEN_FOLDERS, OPEN_FOLDER_DELETE. The sort does not drop a name given twice. Both rows would
  // lie side by side, find would return the first of them, and which one that is would be left
  // open, because std::sort does not keep the order of equals. Each action must therefore have one
  // row.
  std::sort(rows.begin(), rows.end(),
            [](const ShellActionRow& a, const ShellActionRow& b) { return a.action < b.action; });
  // Nothing may be appended after the sort; a row added here would break the order that the binary
  // search relies on.
  return rows;
}

}  // namespace
// Hands out the one shared list, in order of action name. The reference is const and the list is
// never changed after it is made, so readers need no lock and may hold on to rows.
// shellActionModule walks it through this method, and find searches it.
const std::vector<ShellActionRow>& ShellActionTable::rows() {
  // A local static is built at the first call and not before main, so code that runs during static
  // initialization can use the table too. The language lets one thread build it while others wait,
  // and if building throws, the next call tries again.
  static const std::vector<ShellActionRow> rows = makeRows();
  return rows;
}

// Returns the row with exactly this name, in the same letter case, or null for an unknown one. The
// caller must test for null and does not own the row. A found row is no admission yet:
// FILES_TEXT_SAVE is found here, and its rule then refuses it.
const ShellActionRow* ShellActionTable::find(std::string_view action) {
  const auto& all = rows();
  // Finds the first row whose name is not less than `action`, which is the match or else the place
  // where the name would stand. The lambda compares a row with a bare name, so no row has to be
  // made up for the search.
  const auto it = std::lower_bound(
      all.begin(), all.end(), action,
      [](const ShellActionRow& row, std::string_view name) { return row.action < name; });
  // The end has to be tested first, because a name after the last row, such as ZOOM, leaves no row
  // to read. A name that falls between rows gives its successor: OPEN_FOLD stops at OPEN_FOLDER,
  // and the comparison turns that into null. An empty name stops at the first row and ends the
  // same way.
  if (it == all.end() || it->action != action) return nullptr;
  // Turns the iterator into a plain pointer into the shared list. It stays good for as long as the
  // list does, since no row is added, moved or removed after the list was built.
  return &*it;
}

}  // namespace norvale
