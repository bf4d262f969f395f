#include "features/folders/glue/FolderEntryHandOff.h"

#include <utility>

#include "base/async/Completion.h"
#include "base/log/Log.h"
#include "features/folders/glue/FolderEnvironment.h"
#include "features/folders/rules/FolderEntryChat.h"
#include "features/notes/editor/host/NoteDepartureEditor.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/editor/host/SummaryEditor.h"
#include "features/notes/editor/rules/RecoveryDepartureReceipt.h"
#include "features/notes/editor/rules/SummaryAdmission.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/editor/rules/SummaryInputReceipt.h"
#include "features/settings/flows/SettingsFlows.h"

namespace norvale {

namespace {

// What the switch took from the editor while it runs.
struct Held {
  std::optional<RecoveryDepartureReceipt> departure;
  bool madeInert = false;
  std::optional<SummaryInputReceipt> input;
  std::optional<SummaryAdmission> admission;
};

// The editor the switch was made for, while it is still the one shown.
NoteEditorHost* sameEditor(const FolderEntryHandOff& h) {
  NoteEditorHost* now = h.editor ? h.editor() : nullptr;
  return now != nullptr && now == h.snapshotEditor ? now : nullptr;
}

bool settlesNote(const FolderEntryHandOff& h) {
  return h.leavesNote && h.snapshotEditor != nullptr && h.session.has_value();
}

CompletionAwaiter<bool> madeInert(SummaryEditor& editor) {
  return CompletionAwaiter<bool>([&editor](Completion<bool> done, const TaskContext&) {
    editor.setModalInputInhibited(true, true, [done](bool ok) { done.resolve(ok); });
    return std::function<void()>{};
  });
}

// Why an editor kept its input: written to the log, so that a refused
// switch says which step refused.
bool refused(const std::string& why) {
  log::info(log::Domain::shell, "folder switch: the note keeps its input (" + why + ")");
  return false;
}

// Takes its arguments by value: it outlives the call that started it.
Task<bool> prepareDocument(std::shared_ptr<const FolderEntryHandOff> shared,
                           std::shared_ptr<Held> held) {
  const FolderEntryHandOff& h = *shared;
  if (!settlesNote(h)) co_return h.isCurrent();
  NoteEditorHost* host = sameEditor(h);
  if (host == nullptr) co_return false;
  NoteDepartureEditor* departure = host->departureEditor();
  SummaryEditor* summary = host->summaryEditor();
  // A save delivered during recovery whose outcome is still open: the
  // editor keeps its hold and lets the note go.
  if (h.recoveryDeparture && departure != nullptr && host->acknowledgedRecoveryDeparture() &&
      host->hasReleaseRecoveryCommit()) {
    held->departure = co_await departure->prepareRecoveryDeparture(h.operation);
    host = sameEditor(h);
    co_return host != nullptr && held->departure && host->departureEditor() == departure &&
        departure->ownsRecoveryDeparture(*held->departure);
  }
  // A read-only document has nothing to give up: it goes inert.
  if (departure != nullptr && summary != nullptr && departure->readOnlyReadyForNavigation()) {
    host->stopImageWork();
    const bool confirmed = co_await madeInert(*summary);
    held->madeInert = confirmed;
    host = sameEditor(h);
    co_return confirmed&& host != nullptr && departure->readOnlyReadyForNavigation() &&
        h.isCurrent();
  }
  if (summary == nullptr) co_return refused("no summary editor");
  // A writable document settles its input, then lends its summary slot so
  // nothing can be typed until the switch ends.
  try {
    held->input = co_await summary->prepareSummaryInput(h.operation, h.isCurrent);
  } catch (const SummaryInputFailure& failure) {
    co_return refused("input not settled: " + std::string(failure.code()));
  }
  if (sameEditor(h) == nullptr || !h.isCurrent()) co_return refused("superseded");
  if (!summary->ownsSummaryInput(*held->input)) co_return refused("input changed after settling");
  held->admission = co_await summary->acquireSummary(h.operation);
  if (sameEditor(h) == nullptr || !h.isCurrent()) co_return refused("superseded");
  if (!held->admission) co_return refused("summary slot not lent");
  if (!summary->ownsSummary(*held->admission)) co_return refused("summary slot taken back");
  co_return true;
}

bool documentCurrent(const FolderEntryHandOff& h, const Held& held) {
  if (!settlesNote(h)) return true;
  NoteEditorHost* host = sameEditor(h);
  if (host == nullptr) return false;
  NoteDepartureEditor* departure = host->departureEditor();
  SummaryEditor* summary = host->summaryEditor();
  if (held.departure)
    return departure != nullptr && departure->ownsRecoveryDeparture(*held.departure);
  if (!held.madeInert) {
    return summary != nullptr && held.input && summary->ownsSummaryInput(*held.input) &&
           held.admission && summary->ownsSummary(*held.admission);
  }
  return departure != nullptr && departure->readOnlyReadyForNavigation() &&
         host->modalInputInhibited() && departure->documentModalityAcknowledged();
}

void prepareChat(const FolderEntryHandOff& h, std::function<void(bool)> done) {
  if (!h.chat) return done(true);
  h.chat->prepare(h.operation, h.isCurrent, h.refuseSendIntent, std::move(done));
}

void release(const FolderEntryHandOff& h, const Held& held) {
  if (h.chat) h.chat->release(h.operation);
  if (held.input) {
    NoteEditorHost* host = h.editor ? h.editor() : nullptr;
    SummaryEditor* summary =
        host != nullptr && host == h.snapshotEditor ? host->summaryEditor() : nullptr;
    // Frees the slot only while it still names this switch, then applies
    // the remote changes held back meanwhile.
    if (summary != nullptr && summary->summaryOperation() == h.operation)
      summary->releaseSummaryOperation(h.operation);
  }
  if (h.synchronizeDocumentModality) h.synchronizeDocumentModality();
}

// The hand-off's steps, with what the switch took from the editor; the
// document step outlives the call that started it, so it shares both.
class HandOffPreparation final : public FolderEntryPreparation {
 public:
  explicit HandOffPreparation(FolderEntryHandOff handOff)
      : handOff_(std::make_shared<const FolderEntryHandOff>(std::move(handOff))),
        held_(std::make_shared<Held>()) {}

  Task<bool> prepareDocument() override { return norvale::prepareDocument(handOff_, held_); }
  bool documentCurrent() const override { return norvale::documentCurrent(*handOff_, *held_); }
  void prepareChat(std::function<void(bool)> done) override {
    norvale::prepareChat(*handOff_, std::move(done));
  }
  void release() override { norvale::release(*handOff_, *held_); }

 private:
  const std::shared_ptr<const FolderEntryHandOff> handOff_;
  const std::shared_ptr<Held> held_;
};

}  // namespace

FolderEntryParts FolderEntryParts::shown(FolderEnvironment& environment) {
  FolderEntryParts parts;
  parts.editor = environment.editor();
  if (parts.editor != nullptr && parts.editor->binding())
    parts.session = parts.editor->binding()->sessionID();
  parts.chat = environment.entryChat();
  return parts;
}

bool FolderEntryParts::stillShown(FolderEnvironment& environment) const {
  const NoteEditorHost* now = environment.editor();
  std::optional<std::string> nowSession;
  if (now != nullptr && now->binding()) nowSession = now->binding()->sessionID();
  return now == editor && nowSession == session && (!chat || chat->stillShown());
}

FolderEntryHandOff FolderEntryParts::handOff(FolderEnvironment& environment, std::string operation,
                                             std::function<bool()> isCurrent) const {
  WeakPtr<FolderEnvironment> weak = environment.weakPtr();
  FolderEntryHandOff made;
  made.operation = std::move(operation);
  made.isCurrent = std::move(isCurrent);
  made.editor = [weak]() -> NoteEditorHost* {
    FolderEnvironment* self = weak.get();
    return self != nullptr ? self->editor() : nullptr;
  };
  made.snapshotEditor = editor;
  made.session = session;
  made.chat = chat;
  made.synchronizeDocumentModality = [weak] {
    if (FolderEnvironment* self = weak.get()) self->settingsFlows().synchronizeDocumentModality();
  };
  return made;
}

std::shared_ptr<FolderEntryPreparation> FolderEntryHandOff::preparation(
    FolderEntryHandOff handOff) {
  return std::make_shared<HandOffPreparation>(std::move(handOff));
}

}  // namespace norvale
