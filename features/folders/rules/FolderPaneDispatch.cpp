// The admission of the folders pane's commands and the folder actions they
// carry out, with the modal steps the commands share.

#include <algorithm>
#include <concepts>
#include <variant>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderDeletion.h"
#include "features/folders/rules/FolderDraftSaves.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderNodeKind.h"
#include "features/folders/rules/FolderNoteCandidates.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"
#include "features/folders/rules/FolderPaneHost.h"

namespace norvale {

using folderpane::isTrueAt;
using folderpane::text;

namespace {

// The counters and token a command carries, for the checks every command
// passes before its own.
struct CommandStamp {
  // An empty value means the command carries no such counter, and the matching check is skipped.
  std::optional<std::int64_t> epoch;
  std::optional<std::int64_t> revision;
  // Only the commands the folder navigation posts may carry a token.
  bool navigation = false;
  // May be empty although `navigation` is true: the command's type has room for a token, but this
  // one came without it.
  std::optional<std::string> token;
};

// Decides at compile time which counters a payload has, by testing for its members. A payload with
// a position supplies both epoch and revision, one with a bare folderEpoch just the epoch, and one
// with neither passes the counter checks unexamined.
template <typename Payload>
CommandStamp stampOf(const Payload& command) {
  CommandStamp stamp;
  if constexpr (requires { command.folderEpoch; }) stamp.epoch = command.folderEpoch;
  if constexpr (requires { command.position; }) {
    stamp.epoch = command.position.folderEpoch;
    stamp.revision = command.position.projectionRevision;
  }
  if constexpr (requires { command.navigationToken; }) {
    stamp.navigation = true;
    stamp.token = command.navigationToken;
  }
  return stamp;
}

}  // namespace

// An action or payload that readFolderCommand cannot turn into a command is dropped without any
// reply.
void FolderPaneCoordinator::handle(std::string_view action, const json& payload) {
  if (std::optional<FolderCommand> command = readFolderCommand(action, payload)) handle(*command);
}

// The gate for typed commands. Ones from another epoch or with another token are dropped silently,
// and the rest go to the matching act(), which makes its own checks on phase, dialog and loading.
void FolderPaneCoordinator::handle(const FolderCommand& command) {
  if (!active()) return;
  const CommandStamp stamp = std::visit([](const auto& read) { return stampOf(read); }, command);
  if (stamp.epoch && *stamp.epoch != pane_.epoch) return;
  if (stamp.token && *stamp.token != binding_.token) return;
  if (stamp.revision && *stamp.revision != pane_.revision) {
    // A revision ahead of the pane is refused. One behind it passes just for navigation commands
    // whose token equals the pane's. With the pane at 12, a command at 13 is dropped, one at 12
    // runs, and one at 11 runs if its token matches.
    if (*stamp.revision > pane_.revision) return;
    if (!stamp.navigation || stamp.token != binding_.token) return;
  }
  std::visit([this](const auto& read) { act(read); }, command);
}

// Looks at the open folder first, because it need not be on the list page now loaded. The pointer
// refers to state the pane owns, so use it before that state changes; null means the id is not on
// show.
const nlohmann::json* FolderPaneCoordinator::knownRow(const std::string& id) const {
  if (id == open_.id) {
    if (const json* row = currentItem()) return row;
  }
  return folderpane::rowWithID(list_.items, id);
}

// Conflict, saving, unknown and acknowledged-but-unread all count as busy, so most commands wait
// until the last change is fully settled.
bool FolderPaneCoordinator::changeIdle() const {
  return change_.phase == ChangePhase::idle;
}

// Report, commit and close carry the same draft and differ by tag alone. All three go through
// handleDraft, so they share its revision rules.
template <typename Tag>
void FolderPaneCoordinator::act(const FolderDraftPayload<Tag>& command) {
  if constexpr (std::same_as<Tag, FolderDraftTag>) {
    handleDraft(DraftStep::report, command.modalRevision, command.draft);
  } else if constexpr (std::same_as<Tag, FolderCommitTag>) {
    handleDraft(DraftStep::commit, command.modalRevision, command.draft);
  } else {
    handleDraft(DraftStep::close, command.modalRevision, command.draft);
  }
}

// Lets the user settle a change that did not finish. An acknowledged change just has its display
// read again, while one with an unknown outcome goes back to submit() with the intent, and so the
// key, it already had.
void FolderPaneCoordinator::act(const FolderReconcilePayload&) {
  if (!change_.intent) return;
  // The key is noted only when one of the branches below will act; during a running reload the
  // command does nothing.
  if ((change_.phase == ChangePhase::ackRefresh && !pane_.loading) ||
      change_.phase == ChangePhase::unknown)
    change_.reconciledKey = change_.intent->key;
  if (change_.phase == ChangePhase::ackRefresh && !pane_.loading) {
    if (change_.intent->kind == FolderPaneChangeKind::deletion) {
      deletion_->refresh();
    } else {
      refreshAcknowledged();
    }
  } else if (change_.phase == ChangePhase::unknown) {
    submit();
  }
}

void FolderPaneCoordinator::act(const FolderRefreshPayload&) {
  if (editor_.modal == FolderPaneDialog::deletion) {
    if (change_.phase != ChangePhase::conflict || change_.intent || pane_.loading ||
        !deletion_->target()) {
      return;
    }
    // The id is copied out before deletion_->reset(), since the target belongs to the object being
    // reset.
    const std::optional<std::string> target = text(*deletion_->target(), "id");
    if (!target) return;
    change_.phase = ChangePhase::idle;
    change_.operation.reset();
    deletion_->reset();
    // The dialog is closed and its revision raised before it is opened again, so commands meant
    // for the conflicted dialog no longer match.
    editor_.modal = FolderPaneDialog::none;
    ++editor_.modalRevision;
    deletion_->open(*target);
    return;
  }
  // A change that is saving, unknown or awaiting its reload must not be wiped by a refresh, so
  // just idle and conflict get past this point.
  if (change_.phase != ChangePhase::idle && change_.phase != ChangePhase::conflict) return;
  change_.phase = ChangePhase::idle;
  change_.operation.reset();
  change_.pendingMessage.clear();
  // With a dialog on a folder that one record is read again and the draft kept; otherwise the list
  // starts over from its first page.
  if (editor_.modalID) {
    refreshExact(*editor_.modalID);
  } else {
    loadList(std::nullopt, std::nullopt);
  }
}

// Closes rename or settings and discards the draft without asking whether it is dirty, unlike the
// close step in handleDraft. The revision must match, so a late command cannot close a dialog
// opened since.
void FolderPaneCoordinator::act(const FolderAbandonPayload& command) {
  if (!changeIdle()) return;
  if ((editor_.modal != FolderPaneDialog::rename && editor_.modal != FolderPaneDialog::settings) ||
      pane_.loading || editor_.composing || change_.intent ||
      command.modalRevision != editor_.modalRevision) {
    return;
  }
  closeModal();
  publish();
}

void FolderPaneCoordinator::act(const FolderCancelPayload& command) {
  if (!changeIdle()) return;
  if (command.modalRevision != editor_.modalRevision ||
      (editor_.modal != FolderPaneDialog::create && editor_.modal != FolderPaneDialog::add &&
       editor_.modal != FolderPaneDialog::move) ||
      pane_.loading) {
    return;
  }
  const bool creating = editor_.modal == FolderPaneDialog::create;
  // Read before closeModal(), which clears createParent.
  const std::optional<std::string> parent = text(editor_.createParent, "id");
  closeModal();
  // A new top-level folder may have been started by clearing the open folder, so cancelling
  // returns to the list. Cancelling a child folder, an add or a move stays where the user was.
  if (creating && !parent) {
    showList();
  } else {
    publish();
  }
}

void FolderPaneCoordinator::act(const OpenFoldersPayload&) {
  if (changeIdle()) showList();
}

void FolderPaneCoordinator::act(const NewFolderPayload&) {
  if (!changeIdle() || editor_.modal != FolderPaneDialog::none || pane_.loading) return;
  // With a hierarchy, a folder created here belongs to the top level, so the open folder is left
  // first and no parent is set.
  if (supportsHierarchy(setup_.projection)) {
    clearOpenFolder();
    notes_->reset();
  }
  editor_.createParent.reset();
  openModal(FolderPaneDialog::create, std::nullopt);
}

// Opens a folder that is already on show; an unknown id is ignored. With a hierarchy the record
// and its path are read afresh, otherwise the listed row is enough and just the notes are loaded.
void FolderPaneCoordinator::act(const OpenFolderPayload& command) {
  if (!changeIdle() || editor_.modal != FolderPaneDialog::none || pane_.loading ||
      knownRow(command.id) == nullptr)
    return;
  if (host_ != nullptr) host_->navigationEnteredCatalog();
  if (supportsHierarchy(setup_.projection)) {
    loadExact(command.id, std::nullopt, false);
    return;
  }
  open_.id = command.id;
  notes_->clearPage();
  publish();
  notes_->load(false, std::nullopt, std::nullopt);
}

void FolderPaneCoordinator::act(const RenameFolderPayload& command) {
  openFolderForm(command.id, true);
}

void FolderPaneCoordinator::act(const AddFolderNotesPayload& command) {
  openFolderForm(command.id, false);
}

// Shared by rename and add. The row's flag is a first check; with a hierarchy loadExact reads the
// folder again and tests the fresh record's capabilities before the dialog opens.
void FolderPaneCoordinator::openFolderForm(const std::string& id, bool rename) {
  if (!changeIdle() || editor_.modal != FolderPaneDialog::none || pane_.loading) return;
  const json* row = knownRow(id);
  if (row == nullptr || !isTrueAt(*row, rename ? "canRename" : "canAdd")) return;
  const FolderPaneDialog dialog = rename ? FolderPaneDialog::rename : FolderPaneDialog::add;
  if (supportsHierarchy(setup_.projection)) {
    loadExact(id, dialog, false);
  } else {
    openModal(dialog, id);
  }
}

void FolderPaneCoordinator::act(const OpenFolderNotePayload& command) {
  if (!changeIdle() || editor_.modal != FolderPaneDialog::none || notes_->loading() ||
      notes_->row(command.id) == nullptr) {
    return;
  }
  if (host_ != nullptr) host_->openNote(command.id);
}

// Needs both the note's own canRemove and an open folder to remove it from.
void FolderPaneCoordinator::act(const RemoveFolderNotePayload& command) {
  if (!changeIdle() || editor_.modal != FolderPaneDialog::none) return;
  const json* note = notes_->row(command.id);
  const json* folder = currentItem();
  if (note == nullptr || !isTrueAt(*note, "canRemove") || folder == nullptr) return;
  // A copy is handed on, so the change does not depend on a row inside pane state that may be
  // replaced while it starts.
  const json folderCopy = *folder;
  beginChange(FolderPaneChangeKind::remove, "REMOVE_MEETING", folderCopy, command.id, false);
}

void FolderPaneCoordinator::act(const FolderMoreNotesPayload&) {
  if (!changeIdle() || editor_.modal != FolderPaneDialog::none || !notes_->hasNext() ||
      notes_->loading())
    return;
  // In descendants mode the notes are stepped through by page; the other modes ask for more
  // through load().
  if (setup_.membershipMode == FolderMembershipMode::descendants) {
    notes_->page("NEXT");
  } else {
    notes_->load(true, std::nullopt, std::nullopt);
  }
}

void FolderPaneCoordinator::act(const FolderQueryPayload& command) {
  if (changeIdle() && editor_.modal == FolderPaneDialog::add) candidates_->search(command.query);
}

void FolderPaneCoordinator::act(const FolderSelectPayload& command) {
  if (changeIdle() && editor_.modal == FolderPaneDialog::add)
    candidates_->tick(command.id, command.selected);
}

void FolderPaneCoordinator::act(const FolderSelectPagePayload& command) {
  if (changeIdle() && editor_.modal == FolderPaneDialog::add)
    candidates_->tickPage(command.selected);
}

// Starts adding the ticked notes one at a time. The batch is fixed here and its first note becomes
// the first change: with three ticked, total is 3, completed is 0 and just the front one is
// submitted.
void FolderPaneCoordinator::act(const FolderAddSelectedPayload&) {
  const json* folder = modalItem();
  if (!changeIdle() || editor_.modal != FolderPaneDialog::add || candidates_->loading() ||
      candidates_->ticked().empty() || folder == nullptr || !isTrueAt(*folder, "canAdd")) {
    return;
  }
  change_.batch = candidates_->ticked();
  // The folder's id is kept beside the batch, so the batch stays tied to the folder it was ticked
  // for.
  change_.batchFolder = text(*folder, "id");
  change_.completed = 0;
  change_.total = static_cast<std::int64_t>(change_.batch.size());
  const json folderCopy = *folder;
  beginChange(FolderPaneChangeKind::add, "ADD_MEETING", folderCopy, change_.batch.front(), false);
}

void FolderPaneCoordinator::act(const FolderPagePayload& command) {
  if (!changeIdle()) return;
  const std::string& direction = command.direction;
  if (command.target == "NOTES") {
    if (setup_.membershipMode != FolderMembershipMode::descendants ||
        editor_.modal != FolderPaneDialog::none || notes_->loading()) {
      return;
    }
    notes_->page(direction);
  } else if (command.target == "CANDIDATES") {
    if (editor_.modal != FolderPaneDialog::add) return;
    candidates_->page(direction);
  } else if (command.target == "FOLDERS") {
    if (editor_.modal != FolderPaneDialog::none || pane_.loading) return;
    // Any direction other than NEXT means back. That takes the last cursor in the history, and at
    // either end of the list nothing happens.
    if (direction == "NEXT") {
      if (list_.next) loadList(list_.next, "NEXT");
    } else if (!list_.history.empty()) {
      loadList(list_.history.back(), "PREVIOUS");
    }
  }
}

// Takes in a draft from the page and then, for commit or close, acts on it. The draft is stored
// first, so a save or dirty test uses the text that came with the command.
void FolderPaneCoordinator::handleDraft(DraftStep step, std::int64_t modalRevision,
                                        const FolderDraftFields& draft) {
  const FolderPaneDialog modal = editor_.modal;
  if (modal != FolderPaneDialog::create && modal != FolderPaneDialog::rename &&
      modal != FolderPaneDialog::settings)
    return;
  if (modalRevision != editor_.modalRevision) return;
  const std::int64_t revision = draft.draftRevision;
  // Drafts are ordered by revision. With the editor at 7, a draft at 6 is dropped, one at 7 must
  // equal what is held, and one at 8 replaces it.
  if (revision < editor_.draftRevision) return;
  // While a save runs, typing in rename or settings is still recorded, but commit and close are
  // refused. A create dialog takes no edits until its change is idle.
  if (change_.phase != ChangePhase::idle &&
      !(step == DraftStep::report && change_.phase == ChangePhase::saving &&
        (modal == FolderPaneDialog::rename || modal == FolderPaneDialog::settings))) {
    return;
  }
  // The same revision with different content is contradictory and refused. Identical content
  // passes, which is how a commit or close can follow a report of the same draft.
  if (revision == editor_.draftRevision &&
      (draft.name != editor_.name || draft.icon != editor_.icon ||
       draft.description != editor_.description || draft.composing != editor_.composing)) {
    return;
  }
  // The rename dialog edits the name alone, so a draft that alters the icon or description is
  // refused as a whole.
  if (modal == FolderPaneDialog::rename &&
      (draft.icon != editor_.icon || draft.description != editor_.description))
    return;
  // Typing again after asking to close withdraws that request.
  if (revision > editor_.draftRevision) editor_.closeRequested = false;
  editor_.name = draft.name;
  editor_.icon = draft.icon;
  editor_.description = draft.description;
  editor_.composing = draft.composing;
  editor_.draftRevision = revision;
  if (step == DraftStep::report) {
    publish();
    return;
  }
  if (draft.composing || change_.phase != ChangePhase::idle || pane_.loading) return;
  if (step == DraftStep::close) {
    if (modal != FolderPaneDialog::rename && modal != FolderPaneDialog::settings) return;
    // Unsaved text keeps the dialog open with closeRequested set; a clean draft closes at once.
    if (draftDirty()) {
      editor_.closeRequested = true;
    } else {
      closeModal();
    }
    publish();
    return;
  }
  // For settings a commit has done its work once the draft is stored; saveDialog() is reached from
  // create and rename.
  if (modal == FolderPaneDialog::settings) return;
  saves_->saveDialog();
}

// Tells which folder a command would open, without opening it, or nothing if it would not. It is
// stricter than handle(): the revision must match exactly, even when the command carries a valid
// token.
std::optional<std::string> FolderPaneCoordinator::openingTarget(
    const FolderCommand& command) const {
  if (!active() || !canLeave() || pane_.loading) return std::nullopt;
  const auto current = [this](const FolderPanePosition& position) {
    return position.folderEpoch == pane_.epoch && position.projectionRevision == pane_.revision;
  };
  if (const auto* open = std::get_if<OpenFolderPayload>(&command)) {
    if (!current(open->position) || knownRow(open->id) == nullptr) return std::nullopt;
    if (open->navigationToken && *open->navigationToken != binding_.token) return std::nullopt;
    return open->id;
  }
  if (const auto* crumb = std::get_if<FolderBreadcrumbPayload>(&command)) {
    if (!current(crumb->position)) return std::nullopt;
    // A breadcrumb names its target by a token from the path now shown. An unknown token, a target
    // that is not a folder and the folder already open all give no target.
    const auto target = open_.pathTargets.find(crumb->pathToken);
    if (target == open_.pathTargets.end() || target->second.kind != FolderNodeKind::folder ||
        target->second.id == open_.id) {
      return std::nullopt;
    }
    return target->second.id;
  }
  return std::nullopt;
}

// Opens a dialog with a fresh draft. When it names a folder other than the open one, that folder
// becomes the open one and its notes are read last. runExactLoad has already set the id, so there
// this step is skipped.
void FolderPaneCoordinator::openModal(FolderPaneDialog modal, std::optional<std::string> id) {
  bool readNotes = false;
  if (id && id != open_.id) {
    open_.id = id;
    notes_->reset();
    readNotes = true;
  }
  editor_.acknowledgedFields.clear();
  editor_.failedFields.clear();
  editor_.fieldResults = {
      {"name", "UNCHANGED"}, {"icon", "UNCHANGED"}, {"description", "UNCHANGED"}};
  editor_.closeRequested = false;
  editor_.modal = modal;
  editor_.modalID = id;
  // Raising both revisions makes commands and drafts from an earlier dialog fail the checks in
  // handleDraft and the cancel handlers.
  ++editor_.modalRevision;
  ++editor_.draftRevision;
  editor_.composing = false;
  change_.pendingMessage.clear();
  pane_.message.clear();
  // Looked up after the modal and its id are set. Rename and settings start from the folder's
  // present values, the other dialogs from empty fields.
  const json* row = modalItem();
  if ((modal == FolderPaneDialog::rename || modal == FolderPaneDialog::settings) &&
      row != nullptr) {
    editor_.name = text(*row, "name").value_or("");
    editor_.icon = text(*row, "icon").value_or("");
    editor_.description = text(*row, "description").value_or("");
  } else {
    editor_.name.clear();
    editor_.icon.clear();
    editor_.description.clear();
  }
  candidates_->clear();
  // The empty dialog is published first, and the reads that fill it start afterwards.
  publish();
  if (modal == FolderPaneDialog::add) candidates_->start();
  if (readNotes) notes_->load(false, std::nullopt, std::nullopt);
}

// Returns the editor, deletion, move, save plan and candidates to their resting state and raises
// both revisions. It has no publish() of its own, so callers publish once their other changes are
// made. Safe to repeat a dialog's opening after it, since no draft is carried over.
void FolderPaneCoordinator::closeModal() {
  deletion_->reset();
  editor_.acknowledgedFields.clear();
  editor_.failedFields.clear();
  move_->reset();
  editor_.createParent.reset();
  saves_->dropPlan();
  editor_.closeRequested = false;
  editor_.fieldResults = {
      {"name", "UNCHANGED"}, {"icon", "UNCHANGED"}, {"description", "UNCHANGED"}};
  editor_.modal = FolderPaneDialog::none;
  editor_.modalID.reset();
  ++editor_.modalRevision;
  editor_.name.clear();
  editor_.icon.clear();
  editor_.description.clear();
  ++editor_.draftRevision;
  editor_.composing = false;
  candidates_->close();
  // Drops the rest of a batch, so no notes from a closed add dialog remain queued.
  change_.batch.clear();
  change_.batchFolder.reset();
}

// Builds the one pending change and submits it. A second call while an intent exists, or during a
// load, does nothing, so an unsettled change is never overwritten.
void FolderPaneCoordinator::beginChange(FolderPaneChangeKind kind, const std::string& action,
                                        const json& folder, std::optional<std::string> meeting,
                                        bool close) {
  if (change_.intent || pane_.loading) return;
  change_.operation = kind;
  // An add keeps the counts its caller set for the whole batch; the other kinds count as 0 of 1.
  if (kind != FolderPaneChangeKind::add) {
    change_.completed = 0;
    change_.total = 1;
  }
  // Each change gets a new key. The draft revision is stored with it, so that text typed during
  // the save can be told from the text that was sent.
  change_.intent = Intent{folderpane::upperUUID(),
                          "/v1/containers/changes",
                          changeBody(action, &folder, meeting, std::nullopt),
                          kind,
                          editor_.draftRevision,
                          close};
  submit();
}

// Compares the trimmed name, so a confirmed \"Plans\" and a draft with a trailing space are equal.
// Icon and description count for settings alone, because rename cannot change them.
bool FolderPaneCoordinator::draftDirty() const {
  if (FolderHTTP::trim(editor_.name) != confirmed("name")) return true;
  if (editor_.modal != FolderPaneDialog::settings) return false;
  return editor_.icon != confirmed("icon") || editor_.description != confirmed("description");
}

}  // namespace norvale
