/*
 * Keeps one note's summary variants and the popup that shows them in step, using ids and snapshots
 * to tell fresh work from stale. A refresh tags a service read with a random id. The reply counts
 * only while that id, the note, the client and the screen still match, and then it replaces the
 * stored variants and raises the revision. What the popup shows is computed from a facts snapshot,
 * and its fingerprint decides whether an update is pushed. Each popup carries a record of the
 * conditions it opened under, which is checked again before an action is handed on or focus
 * restored. Callbacks and tasks reach the owner through weak pointers, so each tests for null
 * first.
 */
#include "features/summaries/glue/SummaryVariantsOwner.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Executor.h"
#include "base/bridge/ShellCommand.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/SummaryEditor.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/rules/SummaryMenuAnchor.h"
#include "features/shell/window/SummaryMenuHost.h"
#include "features/summaries/glue/SummaryVariantSwitchRun.h"
#include "features/summaries/glue/SummaryVariantsEnvironment.h"
#include "features/summaries/rules/SummaryGenerationSlot.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

// What one opening of the popup captured.
struct SummaryVariantsOwner::Opening {
  // The shell context's epoch at opening; it goes back to the page together with `opening` when
  // the popup closes, so the notice names the popup it is about.
  std::int64_t epoch = 0;
  std::int64_t opening = 0;
  std::int64_t generation = 0;
  SignedInScope scope;
  NoteKind kind = NoteKind::raw;
  std::string meetingID;
  // Compared by address only and never dereferenced, so it may dangle once the shell page is gone.
  const ShellHost* shell = nullptr;
  // Weak, so an open popup does not keep the client alive; a failed lock makes the opening stale.
  std::weak_ptr<APIClient> client;
};

SummaryVariantsOwner::SummaryVariantsOwner(std::unique_ptr<SummaryVariantsEnvironment> environment,
                                           MenuFactory makeMenu)
    : environment_(std::move(environment)), makeMenu_(std::move(makeMenu)) {}

// Defined here because the header only forward-declares the environment and the menu host, and
// deleting them through unique_ptr needs their complete types.
SummaryVariantsOwner::~SummaryVariantsOwner() = default;

bool SummaryVariantsOwner::canUseSummaryVariants() const {
  return environment_->openNoteGrantsSummaryVariants();
}

// Side-effect free, so facts() can ask it for every snapshot. Without a recording coordinator the
// generation checks are skipped and do not block a switch.
bool SummaryVariantsOwner::canSwitchSummaryVariant() const {
  SummaryVariantsEnvironment& d = *environment_;
  if (!canUseSummaryVariants()) return false;
  NoteEditorHost* editor = d.editor();
  SummaryEditor* summary = editor ? editor->summaryEditor() : nullptr;
  if (!summary || !summary->canPrepareSummaryInput()) return false;
  if (d.audioCaptureRequiresEnd()) return false;
  // Any holder of the operation slot blocks, an earlier switch included, so a second switch cannot
  // start while the first still holds it.
  if (d.summaryOperation() || d.documentTransitionRunning()) return false;
  if (const std::optional<SummaryVariantsEnvironment::RecordingSummary> recording =
          d.recordingSummary()) {
    if (recording->endApplyIntentStored || recording->pendingTemplateID) return false;
    const std::string& phase = recording->generation.phase;
    if (phase == "PREPARING" || phase == "APPLYING" || phase == "GENERATING") return false;
  }
  return true;
}

// The result borrows variants_ through a raw pointer, so use it at once and do not keep it across
// a refresh, a failed read or a clear.
SummaryVariantsMenu::Facts SummaryVariantsOwner::facts() const {
  SummaryVariantsMenu::Facts facts;
  facts.canUse = canUseSummaryVariants();
  // Variants stay stored when the note's rights go away, but the snapshot hides them until the
  // rights return.
  facts.variants = facts.canUse && variants_ ? &*variants_ : nullptr;
  facts.revision = revision_;
  facts.loading = readID_.has_value();
  facts.error = error_;
  facts.canSwitch = canSwitchSummaryVariant();
  if (pendingSwitch_) facts.switchingID = pendingSwitch_->templateID;
  if (const std::optional<SummaryVariantsEnvironment::RecordingSummary> recording =
          environment_->recordingSummary()) {
    facts.canGenerate = recording->generation.canGenerate;
    facts.pendingID = recording->pendingTemplateID;
  }
  return facts;
}

// Works on a copy, so the shell's own projected state is not changed by adding the slot.
json SummaryVariantsOwner::summaryMenuState(const json& state) const {
  json copy = state;
  copy["summaryMenu"] = SummaryVariantsMenu::slot(facts());
  return copy;
}

void SummaryVariantsOwner::updateSummaryMenuProjection() {
  ShellHost* shell = environment_->shell();
  if (!menu_ || !shell || !shell->projected()) return;
  std::string fingerprint = SummaryVariantsMenu::fingerprint(facts());
  // An empty lastProjection_ equals no fingerprint, so the first call after a reset always pushes;
  // after that only a changed fingerprint does.
  if (fingerprint == lastProjection_) return;
  lastProjection_ = std::move(fingerprint);
  menu_->update(summaryMenuState(*shell->projected()));
}

// --- reading the variants ---

bool SummaryVariantsOwner::readCurrent(const std::string& readID, const std::string& meetingID,
                                       std::int64_t generation, std::uint64_t client) const {
  // The read id catches a newer read of the same note, the generation and meeting id catch a
  // change of note, and the serial catches a replaced client. With no note open the optional id is
  // empty and matches no meeting.
  SummaryVariantsEnvironment& d = *environment_;
  const std::shared_ptr<APIClient>& api = d.client();
  return api && api->serial() == client &&
         d.noteDocuments()->noteRequestGeneration() == generation &&
         d.shellScreen() == ShellScreen::note && d.noteDocuments()->openNoteID() == meetingID &&
         canUseSummaryVariants() && readID_ == readID;
}

void SummaryVariantsOwner::refreshSummaryVariants(bool replaceInFlight) {
  SummaryVariantsEnvironment& d = *environment_;
  const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID();
  std::shared_ptr<APIClient> api = d.client();
  if (!api || !meetingID || !canUseSummaryVariants()) return;
  // Variants of another note are never shown for this one, and a switch
  // left unsettled there never locks this note's menu or reaches its path.
  if (variantsMeeting_ != *meetingID) pendingSwitch_.reset();
  // For the same note, a replacing refresh drops the variants and the read id but keeps
  // pendingSwitch_. A plain refresh leaves the old variants visible until the reply: at revision 4
  // a successful plain read ends at 5, while a replacing one goes to 5 here and to 6 on success.
  if (replaceInFlight || variantsMeeting_ != *meetingID) {
    readID_.reset();
    variants_.reset();
    ++revision_;
  }
  // A read already running for this note will deliver the result, so no second request is sent.
  if (readID_) return;
  variantsMeeting_ = *meetingID;
  const std::string readID = crypto::UUID::random().lowercaseString();
  readID_ = readID;
  error_.clear();
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const std::uint64_t client = api->serial();
  WeakPtr<SummaryVariantsOwner> weak = weakFactory_.weakPtr();

  // The lambda captures nothing and takes its state as parameters, because parameters are copied
  // into the coroutine frame while captures would die with the temporary lambda at the first
  // suspension.
  d.tasks().spawn([](WeakPtr<SummaryVariantsOwner> weak, std::weak_ptr<APIClient> weakClient,
                     std::string readID, std::string meetingID, std::int64_t generation,
                     std::uint64_t client) -> Task<void> {
    std::shared_ptr<APIClient> api = weakClient.lock();
    if (!api) co_return;
    const auto current = [weak, readID, meetingID, generation, client] {
      SummaryVariantsOwner* self = weak.get();
      return self && self->readCurrent(readID, meetingID, generation, client);
    };
    std::optional<json> reply;
    std::exception_ptr failure;
    if (current()) {
      try {
        // A meeting id that is no canonical id sends nothing.
        const std::optional<std::string> path = ServicePath::meetingSummaryVariants(meetingID);
        if (!path) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
        // The callback throws once the read is stale. The exception is caught below, and its
        // message is not shown as long as current() still fails there.
        reply = co_await api->call(*path, "GET", std::nullopt, std::nullopt, {}, [current] {
          if (!current()) throw SessionFailure(SessionFailure::Kind::ended);
        });
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // The owner may have been destroyed during the await, so it is looked up again instead of
    // being kept from before.
    SummaryVariantsOwner* self = weak.get();
    if (!self) co_return;
    if (current()) {
      if (reply) {
        try {
          self->variants_ = NoteSummaryVariants::parse(*reply);
          ++self->revision_;
          // Cleared before publishing so that facts() no longer reports loading; finishRead below
          // then finds no matching id and does nothing.
          self->readID_.reset();
          self->environment_->updateRecordingSummaryAvailability(
              self->variants_->hasTranscript(), self->variants_->activeTemplateID().has_value());
          self->environment_->publishShell(false);
        } catch (const std::exception&) {
          self->failRead(SummaryVariantsMenu::kReadFailed);
        }
      } else if (failure) {
        std::string message = SummaryVariantsMenu::kReadFailed;
        // Only an HTTP failure adds a suffix; any other failure shows the fixed text alone.
        if (const auto* http = exceptionAs<HTTPFailure>(failure))
          message += http->safePresentationSuffix();
        self->failRead(std::move(message));
      }
    }
    // Matters for a read that went stale without being replaced, for instance because the screen
    // changed: its id is still stored and would make every later plain refresh return early.
    self->finishRead(readID);
  }(std::move(weak), api, readID, *meetingID, generation, client));
  updateSummaryMenuProjection();
}

// Drops the old variants too, so a failed refresh leaves the error in place of the earlier list.
void SummaryVariantsOwner::failRead(std::string message) {
  ++revision_;
  readID_.reset();
  variants_.reset();
  error_ = std::move(message);
  // Unknown until now, a saved summary is not offered on a failed read;
  // one the coordinator already knows of stays.
  if (const std::optional<SummaryVariantsEnvironment::RecordingSummary> recording =
          environment_->recordingSummary();
      recording && !recording->savedSummaryAvailable)
    environment_->updateRecordingSummaryAvailability(std::nullopt, false);
  environment_->publishShell(false);
}

// Resetting the read id also disowns a read in flight, whose reply then fails readCurrent. The
// popup itself is not closed here.
void SummaryVariantsOwner::clearSummaryVariants() {
  readID_.reset();
  variants_.reset();
  variantsMeeting_.clear();
  pendingSwitch_.reset();
  error_.clear();
  ++revision_;
  lastProjection_.reset();
}

// Leaves a newer read's id alone, so a late finisher cannot end the loading state of its
// successor.
void SummaryVariantsOwner::finishRead(const std::string& readID) {
  if (readID_ != readID) return;
  readID_.reset();
  updateSummaryMenuProjection();
}

// --- the popup ---

bool SummaryVariantsOwner::menuCurrent(const Opening& opening) const {
  SummaryVariantsEnvironment& d = *environment_;
  std::shared_ptr<APIClient> client = opening.client.lock();
  // The captured shell is tested for null separately, since two null pointers would compare equal
  // and pass.
  if (!client || !d.stillSignedInAs(opening.scope) || d.shell() != opening.shell || !opening.shell)
    return false;
  if (d.noteDocuments()->noteRequestGeneration() != opening.generation ||
      d.shellContextEpoch() != opening.epoch)
    return false;
  if (d.shellScreen() != ShellScreen::note || d.noteDocuments()->noteKind() != opening.kind ||
      d.noteDocuments()->openNoteID() != opening.meetingID)
    return false;
  if (!d.shellOperational() || d.settingsOpen() || d.auxiliaryPanelUp() || d.metadataSheetOpen())
    return false;
  const MainWindow* window = d.mainWindow();
  if (d.modals().hasApplicationModal() || (window && d.modals().sheetOn(window->identity())))
    return false;
  return isUsable(client->state());
}

// Replaces any popup already open. When no popup results from an opening that got this far, the
// page is still told that it closed.
void SummaryVariantsOwner::showSummaryMenu(const OpenSummaryMenuPayload& payload) {
  SummaryVariantsEnvironment& d = *environment_;
  d.closeFolderNavigationPopup();
  ShellHost* shell = d.shell();
  if (!shell || !shell->projected() || !makeMenu_) return;
  const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID();
  std::shared_ptr<APIClient> api = d.client();
  if (d.shellScreen() != ShellScreen::note || d.settingsOpen() || !api || !isUsable(api->state()) ||
      !meetingID)
    return;

  if (menu_) closeSummaryMenu(false);

  auto opening = std::make_shared<Opening>();
  opening->epoch = d.shellContextEpoch();
  opening->opening = payload.opening;
  opening->generation = d.noteDocuments()->noteRequestGeneration();
  opening->scope = d.signedInScope();
  opening->kind = d.noteDocuments()->noteKind();
  opening->meetingID = *meetingID;
  opening->shell = shell;
  opening->client = api;

  const json& projected = *shell->projected();
  const std::optional<std::int64_t> epoch =
      integer(member(projected, "contextEpoch"), 1, kMaxSafeInteger);
  // A missing or out-of-range epoch in the projected state gives an empty optional, which equals
  // no captured epoch, so the popup is not built.
  if (menuCurrent(*opening) && epoch == opening->epoch) {
    // Started before the popup is built so that its first state already includes the loading flag.
    refreshSummaryVariants(false);
    WeakPtr<SummaryVariantsOwner> weak = weakFactory_.weakPtr();
    try {
      menu_ =
          makeMenu_(payload.anchor, summaryMenuState(projected), payload.modality, [weak, opening] {
            SummaryVariantsOwner* self = weak.get();
            return self && self->menuCurrent(*opening);
          });
    } catch (const std::exception& error) {
      log::warning(log::Domain::summaries,
                   std::string("the summary menu did not open: ") + error.what());
    }
  }
  if (!menu_) {
    tellPageClosed(*opening, false);
    return;
  }
  opening_ = opening;
  // Forces the next projection update through, whatever fingerprint the previous popup left.
  lastProjection_.reset();
  installHandlers(*menu_, opening);
}

void SummaryVariantsOwner::installHandlers(SummaryMenuHost& host,
                                           std::shared_ptr<Opening> opening) {
  WeakPtr<SummaryVariantsOwner> weak = weakFactory_.weakPtr();
  SummaryMenuHost* identity = &host;
  host.onAction = [weak, identity, opening](const ShellCommand& command) {
    SummaryVariantsOwner* self = weak.get();
    // The identity check ignores a late callback from a popup that has since been replaced.
    if (!self || self->menu_.get() != identity) return;
    // Emptied before the command runs, so the command may open a new popup. The old host lives
    // until a later turn, which this handler needs because it runs from inside it.
    self->retire(std::move(self->menu_));
    if (!self->menuCurrent(*opening)) return;
    if (command.action() != "SELECT_NOTE_SUMMARY_TEMPLATE")
      self->environment_->dispatchShell(command, false);
    else if (const auto chosen = SelectNoteSummaryTemplatePayload::read(command.payload()))
      self->chooseSummaryVariant(*chosen);
  };
  host.onClose = [weak, identity, opening](bool restoreFocus) {
    SummaryVariantsOwner* self = weak.get();
    if (!self || self->menu_.get() != identity) return;
    // While an action is being dispatched the popup stays in menu_, because onAction's identity
    // check would otherwise drop the chosen command.
    if (!identity->dispatchingAction()) self->retire(std::move(self->menu_));
    self->lastProjection_.reset();
    self->tellPageClosed(*opening, restoreFocus && self->menuCurrent(*opening));
  };
}

void SummaryVariantsOwner::tellPageClosed(const Opening& opening, bool restoreFocus) {
  ShellHost* shell = environment_->shell();
  if (!shell) return;
  WeakPtr<SummaryVariantsOwner> weak = weakFactory_.weakPtr();
  // Copied because the predicate may run after the caller's Opening is gone. It also demands that
  // no popup is open, so a late notice cannot pass once a new one is up.
  const Opening captured = opening;
  shell->summaryMenuClosed(opening.epoch, opening.opening, restoreFocus, [weak, captured] {
    SummaryVariantsOwner* self = weak.get();
    return self && !self->menu_ && self->menuCurrent(captured);
  });
}

void SummaryVariantsOwner::retire(std::unique_ptr<SummaryMenuHost> host) {
  if (!host) return;
  std::shared_ptr<SummaryMenuHost> held(std::move(host));
  // The empty closure holds the last reference, so the host is destroyed with it. Sharing makes
  // the closure copyable, which a captured unique_ptr would not.
  environment_->mainExecutor().post([held] {});
}

void SummaryVariantsOwner::closeSummaryMenu(bool restoreFocus) {
  if (!menu_) return;
  // The close handler runs from inside and releases the popup.
  menu_->close(restoreFocus ? SummaryMenuHost::RestoreFocus::yes
                            : SummaryMenuHost::RestoreFocus::no);
  // Usually a no-op, since the close handler has already emptied menu_; it matters when the close
  // came during an action and the handler left the popup in place.
  retire(std::move(menu_));
}

void SummaryVariantsOwner::closeStaleSummaryMenu() {
  if (menu_ && opening_ && !menuCurrent(*opening_)) closeSummaryMenu(false);
}

// --- choosing ---

void SummaryVariantsOwner::chooseSummaryVariant(const SelectNoteSummaryTemplatePayload& chosen) {
  // Facts are taken afresh at the moment of choice, so the decision rests on the current revision
  // and permissions and not on those the popup was drawn with.
  const SummaryVariantsMenu::Facts now = facts();
  if (!now.canUse || !variants_) return;
  const SummaryVariantsMenu::Decision decision = SummaryVariantsMenu::choose(chosen, now);
  const std::string& templateID = decision.templateChoice.id;
  switch (decision.choice) {
    case SummaryVariantsMenu::Choice::ignore:
      return;
    case SummaryVariantsMenu::Choice::generate:
      environment_->generateNoteFromCurrentInput(decision.templateChoice);
      return;
    case SummaryVariantsMenu::Choice::switchVariant:
      SummaryVariantSwitchRun::start(*environment_, weakFactory_.weakPtr(), templateID);
      return;
  }
}

}  // namespace norvale
