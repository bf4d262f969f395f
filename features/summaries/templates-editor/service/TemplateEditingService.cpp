/*
 * Carries out page commands on template drafts and reports the results to a host. handle filters a
 * command, then either starts an opening, which runs through openSteps and mount, or passes it to
 * command for the editor now shown. Engines are held by core_ and looked up by draft id; each
 * reaches the store, the server and this service through its EngineHost. Anything that suspends or
 * calls out may find its engine retired afterwards, so the code looks it up again instead of
 * keeping the pointer. inventory_, deleteConfirmation_, status_ and issuedSelection_ are shared by
 * these paths, and changed() announces a new state.
 */
#include "features/summaries/templates-editor/service/TemplateEditingService.h"

#include <algorithm>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/drafts/rules/DraftMutationFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateEditorWire.h"

namespace norvale {

namespace {

using nlohmann::json;
using Acknowledgement = TemplateEditorCoordinator::Acknowledgement;
using DraftKind = TemplateDraftFailure::Kind;
using MutationKind = DraftMutationFailure::Kind;

// The trailing slash matters: ids are appended directly, and send cuts off exactly this prefix to
// get an id back from a request path.
constexpr const char* kTemplatesPath = "/v1/templates-recipes/";

constexpr const char* kInventoryFailed = "下書きの保存場所を確認できません。";
// Used when removing a fully acknowledged draft throws: the content is already on the server, so
// only the local tidy-up is left and the close still succeeds.
constexpr const char* kCloseCleanupFailed =
    "保存済みの内容は同期されています。このPCの下書き整理は次回に再試行します。";
constexpr const char* kPurgeFailed = "このPCの下書きを整理できませんでした。";
constexpr const char* kEntryFailed =
    "テンプレートを開けませんでした。下書きとアクセス権を確認してください。";
constexpr const char* kSaveFailed = "下書きを保存できません。画面を閉じずに再試行してください。";
constexpr const char* kEditorLetGo =
    "編集画面を閉じました。編集中の下書きは「このPCの下書き」に残っています。";
constexpr const char* kSelectionUnreadable = "保存したテンプレートを確認できません。";
constexpr const char* kDeletionCleanupFailed =
    "削除結果は保存済みです。このPCの下書き整理を再試行してください。";
constexpr const char* kCopyRefused =
    "テンプレートを複製できませんでした。元のテンプレートを確認してから、もう一度複製してください"
    "。";

// Being noreturn, it can end a null check on its own; openSteps dereferences the checked pointer
// on the next line.
[[noreturn]] void fail(DraftKind kind) {
  throw TemplateDraftFailure(kind);
}

// Compares sequence numbers only. With draftSeq 5 and acknowledgedSeq 4 an edit is still unsaved;
// with both at 0 this is true although nothing was edited, so finishClose also asks canSelect.
bool fullyAcknowledged(const TemplateDraftRecord& record) {
  return record.acknowledgedSeq == record.draftSeq;
}

// A refusal of a copy that no resend can change: the draft ends.
bool copyRefusalIsFinal(std::int64_t status) {
  // Other statuses, such as 500 or 429, are not final: the copy draft is then kept and can be sent
  // again.
  return status == 400 || status == 403 || status == 404 || status == 409 || status == 410 ||
         status == 422;
}

}  // namespace

TemplateEditingService::TemplateEditingService(Executor& executor, TemplateDraftScope scope,
                                               TemplateDraftStore& store, Call call,
                                               std::function<bool()> current)
    : executor_(executor),
      scope_(std::move(scope)),
      store_(store),
      core_(executor, std::move(call), std::move(current)) {}

TemplateEditingService::~TemplateEditingService() {
  // Engines must not call back into a service being destroyed.
  core_.endAll();
}

void TemplateEditingService::changed() {
  if (TemplateEditingHost* host = host_.get()) host->templateEditingChanged();
}

// Null means that no engine is held for the draft. The pointer is good only until the engine is
// retired, so ask again after a co_await or a call that notifies the host.
TemplateEditorCoordinator* TemplateEditingService::engineFor(const crypto::UUID& draft) const {
  return core_.editorFor(draft);
}

// ---------------------------------------------------------------- projection

json TemplateEditingService::projection() const {
  json inventory = json::array();
  // A service that is not live still returns the same four keys, emptied, so the reader meets one
  // shape in both cases.
  if (!live()) {
    return json{{"templateEditor", nullptr},
                {"templateDeleteConfirmation", nullptr},
                {"templateOperation", nullptr},
                {"templateDraftInventory", std::move(inventory)}};
  }
  for (const crypto::UUID& id : inventory_) {
    const TemplateEditorCoordinator* engine = engineFor(id);
    // Only a loaded engine can show that a request or a deletion is outstanding. A draft that is
    // merely stored has no engine, so it is listed as UNVERIFIED without being read from the
    // store.
    const bool pending =
        engine != nullptr && (engine->record().pending || engine->record().deletionReceipt);
    inventory.push_back(json{{"clientDraftId", id.lowercaseString()},
                             {"state", pending ? "PENDING" : "UNVERIFIED"}});
  }
  json operation = nullptr;
  if (core_.shown() != nullptr) {
    if (std::optional<json> reported = core_.shown()->operation()) operation = std::move(*reported);
  }
  return json{
      {"templateEditor", core_.shown() != nullptr ? core_.shown()->snapshot() : json(nullptr)},
      {"templateDeleteConfirmation", deleteConfirmation_ ? *deleteConfirmation_ : json(nullptr)},
      {"templateOperation", std::move(operation)},
      {"templateDraftInventory", std::move(inventory)}};
}

// If the store throws, the assignment does not happen and inventory_ keeps the previous list.
// changed() runs either way, so the failure text is announced too.
void TemplateEditingService::refreshInventory() {
  if (!live()) return;
  try {
    inventory_ = store_.draftIDs(scope_);
  } catch (const std::exception& error) {
    log::warning(log::Domain::summaries,
                 std::string("template drafts unreadable: ") + error.what());
    status_ = kInventoryFailed;
  }
  changed();
}

// ---------------------------------------------------------- close handshake

bool TemplateEditingService::requestClose(CloseCompletion completion) {
  // A close the page has not answered yet is not asked for twice.
  if (core_.shown() != nullptr && core_.shown()->closeRequest()) return false;
  if (!core_.beginClose(std::move(completion))) return false;
  // Forgets the reason the previous close was refused, so closeRefusal_ speaks only for the close
  // that starts here.
  closeRefusal_.reset();
  changed();
  return true;
}

bool TemplateEditingService::abandonClose(CloseCompletion completion) {
  // An abandoning close may not overlap an ordinary one, whether that one is held by core_ or
  // still waits for the page's answer.
  if (core_.closeHeld() || (core_.shown() != nullptr && core_.shown()->closeRequest()))
    return false;
  if (!core_.abandonClose(std::move(completion))) return false;
  changed();
  return true;
}

void TemplateEditingService::editorLetGo() {
  // After invalidation the status is left as it is, so a purge failure reported by
  // invalidateAuthority is not overwritten.
  if (core_.invalid()) return;
  status_ = kEditorLetGo;
  changed();
}

bool TemplateEditingService::finishClose(const CloseTicket& ticket) {
  // Without a result from core_ for this ticket nothing here is touched, and the caller learns of
  // it by the false return.
  const std::optional<Core::Closed> closed = core_.finishClose(ticket);
  if (!closed) return false;
  deleteConfirmation_.reset();
  const TemplateDraftRecord& record = closed->editor->record();
  // Copied because record refers into the engine, which retire may end further down.
  const crypto::UUID draft = record.id;
  if (closed->abandoned) {
    // What could not be stored went with the editor; opened again, the
    // draft is read as last stored.
    issuedSelection_.withdrawFrom(draft);
    status_ = DraftStoreRefusal::kClosedWithoutChanges;
    refreshInventory();
    changed();
    return true;
  }
  // The local draft is dropped only when the server holds all of it. With draftSeq 7 and
  // acknowledgedSeq 7 it is removed; with acknowledgedSeq 6 it stays in the store and can be
  // recovered later.
  if (closed->editor->canSelect() && fullyAcknowledged(record)) {
    try {
      store_.remove(scope_, draft);
      // An engine whose selection has been issued outlives the close, because validatesSelection
      // and consumeSelection still check the selection against it; consumeSelection retires it
      // afterwards.
      if (!issuedSelection_.from(draft)) retire(draft);
      refreshInventory();
    } catch (const std::exception& error) {
      log::warning(log::Domain::summaries,
                   std::string("saved template draft not removed: ") + error.what());
      status_ = kCloseCleanupFailed;
    }
  }
  changed();
  return true;
}

void TemplateEditingService::cancelClose() {
  core_.cancelClose(false);
  changed();
}

// Takes the editor off the screen without retiring engines or removing stored drafts, so the work
// can be opened again. The opening in progress is dropped first, so that it does not go on to
// mount an editor.
void TemplateEditingService::suspendPresentation() {
  core_.dropOpen();
  cancelClose();
  core_.hide();
  deleteConfirmation_.reset();
  issuedSelection_.withdraw();
  // From here on the stored check answers false, until open or mount puts a new one in its place.
  presentationCurrent_ = [] { return false; };
  changed();
}

// ---------------------------------------------------------------- selection

TemplateEditorCoordinator* TemplateEditingService::offeredFrom(const Selection& selection) const {
  // Yields the engine behind the selection, or null. The callbacks let the check find the engine
  // by draft id and ask whether it can still be selected, so a retired engine ends the offer.
  return issuedSelection_.stillOffered(
      selection, [this](const crypto::UUID& draft) { return engineFor(draft); },
      [](const TemplateEditorCoordinator& engine) { return engine.canSelect(); });
}

bool TemplateEditingService::validatesSelection(const Selection& selection) const {
  if (!live()) return false;
  const TemplateEditorCoordinator* engine = offeredFrom(selection);
  if (engine == nullptr) return false;
  const TemplateDraftRecord& record = engine->record();
  // The engine may have moved on since the selection was issued: a selection for version 4 fails
  // once the record's baseVersion is 5. The name is not compared here.
  return record.baseVersion == selection.version && record.itemId && *record.itemId == selection.id;
}

bool TemplateEditingService::consumeSelection(const Selection& selection) {
  if (!validatesSelection(selection)) return false;
  TemplateEditorCoordinator* engine = offeredFrom(selection);
  // The selection cannot be consumed while its editor is still shown, since consuming it retires
  // the engine; the editor has to be closed first.
  if (engine == core_.shown()) return false;
  const TemplateDraftRecord& record = engine->record();
  // The last edit must be both acknowledged and stored. With draftSeq 3 and acknowledgedSeq 3 but
  // durableSeq 2, the selection is refused and remains issued.
  if (record.acknowledgedSeq != record.draftSeq || engine->durableSeq() != record.draftSeq)
    return false;
  const crypto::UUID draft = record.id;
  issuedSelection_.withdraw();
  engine->invalidate();
  retire(draft);
  return true;
}

// ------------------------------------------------------------- invalidation

void TemplateEditingService::invalidateAuthority(bool purge) {
  // Makes a repeated call harmless: the purge and the host's notice happen only the first time.
  if (core_.invalid()) return;
  core_.invalidate();
  core_.dropOpen();
  core_.dropClose();
  issuedSelection_.withdraw();
  // Each engine stops its autosave and drops its close request; the close
  // observer stays quiet now that the service is invalid, and the one
  // notice goes out below.
  core_.retireAll();
  core_.hide();
  deleteConfirmation_.reset();
  inventory_.clear();
  if (purge) {
    try {
      // A failed purge changes only the status text. The service stays invalid, and the notices
      // below still go out.
      store_.purgeActor(scope_);
    } catch (const std::exception& error) {
      log::warning(log::Domain::summaries,
                   std::string("template drafts not purged: ") + error.what());
      status_ = kPurgeFailed;
    }
  }
  // Sent whether or not a close was being held, so the host must accept it at other times too.
  if (TemplateEditingHost* host = host_.get()) host->templateCloseInvalidated();
  changed();
}

// ----------------------------------------------------------------- reading

TemplateItem TemplateEditingService::parse(const json& reply) const {
  // Replies from read and send both pass through here, so items are parsed for the same actor on
  // either path.
  return TemplateItem::parse(reply, scope_.actor());
}

// Takes the id by value because the coroutine uses it after the suspension, when a caller's string
// might be gone.
Task<TemplateItem> TemplateEditingService::read(std::string id) {
  const json reply =
      co_await core_.fetch(kTemplatesPath + id, {{"workspace_id", scope_.workspace()}});
  TemplateItem item = parse(reply);
  // An answer about another item is rejected; otherwise its version and fields would be taken for
  // those of the requested template.
  if (item.id != id) fail(DraftKind::invalid);
  co_return item;
}

// ----------------------------------------------------------------- engines

// Stores and sends for one engine while the service holds, its writes built
// against the fields the engine was made with; what the engine changed is
// the service's to publish. The engine owns it, and the service's lifetime
// is checked wherever the engine may outlive it.
class TemplateEditingService::EngineHost final : public TemplateEditorCoordinator::Host {
 public:
  EngineHost(TemplateEditingService& service, crypto::UUID draft, TemplateDraftFields builtWith)
      : service_(&service),
        lifetime_(service.core_.weakPtr()),
        draft_(std::move(draft)),
        builtWith_(std::move(builtWith)) {}

  void persist(const TemplateDraftRecord& stored) override {
    // lifetime_ has to be tested first: service_ is a plain pointer and may be dereferenced only
    // while the service exists. Throwing, rather than returning, keeps the engine from taking the
    // write as done.
    if (!lifetime_ || !service_->live()) Core::stale();
    service_->store_.save(stored);
  }
  bool current() const override { return lifetime_ && service_->live(); }
  Task<Acknowledgement> send(TemplateDraftRequest request,
                             std::function<bool()> isCurrent) override {
    if (!lifetime_) Core::stale();
    return service_->send(draft_, builtWith_, std::move(request), std::move(isCurrent));
  }
  Task<Acknowledgement> readCurrent(std::string itemID) override {
    if (!lifetime_) Core::stale();
    // The lambda captures nothing and takes its state as parameters. Parameters are kept in the
    // coroutine's frame, whereas captures would vanish with the temporary lambda while the read is
    // still suspended.
    return [](TemplateEditingService* service, WeakPtr<Core> alive,
              std::string id) -> Task<Acknowledgement> {
      const TemplateItem item = co_await service->read(id);
      if (!alive) Core::stale();
      // Being able to read the template is not enough; one that can no longer be edited counts as
      // unavailable to its draft.
      if (!item.editable) fail(DraftKind::unavailable);
      co_return Acknowledgement{item.id, item.version, item.fields, false};
    }(service_, lifetime_, std::move(itemID));
  }
  void editorChanged() override {
    // Hands over the draft id, so observeEngine finds no engine, and does nothing, when the engine
    // is not held by core_ at that moment.
    if (lifetime_) service_->observeEngine(draft_);
  }
  void closeInvalidated() override {
    if (lifetime_) service_->observeCloseInvalidation(draft_);
  }

 private:
  TemplateEditingService* const service_;
  const WeakPtr<Core> lifetime_;
  const crypto::UUID draft_;
  const TemplateDraftFields builtWith_;
};

// With disclose true the content may be shown at once, as for a new draft or an item just read.
// Copies and recovered drafts tied to a server item start hidden until access is confirmed.
TemplateEditorCoordinator& TemplateEditingService::makeEngine(TemplateDraftRecord record,
                                                              bool disclose) {
  core_.checkLive();
  // Built in its own statement because it copies the id and fields out of record, which the next
  // statement moves away.
  auto host = std::make_unique<EngineHost>(*this, record.id, record.fields);
  return core_.adopt(std::make_unique<TemplateEditorCoordinator>(executor_, std::move(record),
                                                                 disclose, std::move(host)));
}

Task<Acknowledgement> TemplateEditingService::send(crypto::UUID draft,
                                                   TemplateDraftFields builtWith,
                                                   TemplateDraftRequest request,
                                                   std::function<bool()> isCurrent) {
  // These values are copied out because request is moved into core_.send below, while the refusal
  // handler needs them later.
  const std::string operation = request.operation();
  const std::string path = request.path;
  const std::int64_t baseVersion = request.baseVersion;
  // Decides what a refused request means: a returned acknowledgement settles it, the exception
  // leaves its outcome unknown, and nullopt leaves the refusal to core_. It captures builtWith by
  // copy, so the later move does not empty it.
  Core::Refused refused = [this, operation, path, baseVersion, builtWith, draft](
                              std::int64_t status, bool wanted) -> std::optional<Acknowledgement> {
    if (operation == "DELETE") {
      // Gone already (deleted by another client, or our own deletion whose
      // reply was lost): the deletion is settled.
      if ((status == 404 || status == 410) && wanted) {
        const std::string id = path.substr(std::string(kTemplatesPath).size());
        // The id is what follows the path prefix. A deletion based on version 4 is acknowledged as
        // version 5, and the final true marks it as a deletion, unlike the false used for saved
        // items.
        return Acknowledgement{id, baseVersion + 1, builtWith, true};
      }
      // Any other refusal, such as a 500, does not prove that the template is gone, so the
      // deletion must not be treated as settled.
      throw DraftMutationFailure(MutationKind::unknown);
    }
    if (operation == "COPY") {
      if (copyRefusalIsFinal(status) && wanted) {
        // After the engine has settled the refusal as unknown.
        core_.spawn([](TemplateEditingService* service, WeakPtr<Core> alive,
                       crypto::UUID id) -> Task<void> {
          // Runs as a separate task, so the service may be gone by now; alive is tested before the
          // pointer is used.
          if (alive) service->endRefusedCopy(id);
          co_return;
        }(this, core_.weakPtr(), draft));
      }
      throw DraftMutationFailure(MutationKind::unknown);
    }
    return std::nullopt;
  };
  return core_.send(
      std::move(request), std::move(isCurrent), std::move(builtWith),
      [this](const json& reply) {
        const TemplateItem item = parse(reply);
        return Core::ItemReply{Acknowledgement{item.id, item.version, item.fields, false},
                               item.editable};
      },
      std::move(refused));
}

void TemplateEditingService::observeEngine(const crypto::UUID& draft) {
  TemplateEditorCoordinator* engine = engineFor(draft);
  if (engine == nullptr || !live()) return;
  const TemplateDraftRecord& record = engine->record();
  // An offer lasts only while its engine can still be selected. A further edit can end that, and
  // the issued selection is then withdrawn at once.
  if (issuedSelection_.from(draft) && !offeredFrom(issuedSelection_.selection())) {
    issuedSelection_.withdraw();
  }
  // The confirmation holds the name and baseVersion from the moment it was made, so any change to
  // the shown draft cancels it and the deletion has to be requested again.
  if (engine == core_.shown()) deleteConfirmation_.reset();
  // The catalogue is told only about a settled item. While a request is pending or a deletion
  // receipt exists, the move is not reported here; cleanup reports deletions.
  if (record.itemId && !record.pending && !record.deletionReceipt &&
      core_.itemMoved(draft, record.baseVersion)) {
    if (TemplateEditingHost* host = host_.get())
      host->templateCatalogChanged(*record.itemId, false);
  }
  changed();
  // changed() runs host code that may retire this engine. The lookup compares pointers before
  // engine is dereferenced again.
  if (engineFor(draft) == engine && engine->record().deletionReceipt) cleanup(*engine);
}

void TemplateEditingService::observeCloseInvalidation(const crypto::UUID& draft) {
  if (core_.invalid()) return;  // invalidateAuthority sends the one notice
  // A close concerns only the shown editor; a hidden engine dropping its request must not cancel
  // it.
  if (core_.shown() == nullptr || engineFor(draft) != core_.shown()) return;
  core_.dropClose();
  if (TemplateEditingHost* host = host_.get()) host->templateCloseInvalidated();
}

// Finishes a deletion the server has settled: tells the catalogue, removes the stored draft, then
// retires the engine. It can be repeated, and RETRY_TEMPLATE_SAVE calls it again after a failed
// removal.
void TemplateEditingService::cleanup(TemplateEditorCoordinator& engine) {
  const TemplateDraftRecord& record = engine.record();
  if (!live() || !record.deletionReceipt) return;
  const crypto::UUID draft = record.id;
  const std::string key = draft.lowercaseString();
  // Steps below can notify the service and lead back here through observeEngine while the receipt
  // is still set. The second entry for the same draft stops at this line.
  if (!cleaning_.insert(key).second) return;
  // Copied, as are the id and key, because the engine that owns the record is retired before this
  // method ends.
  const TemplateDeletionReceipt receipt = *record.deletionReceipt;
  // For item abc at version 5 the key is "abc:5". It stays recorded after a failed removal, so
  // another attempt does not announce the same deletion twice.
  const std::string notice = receipt.id + ":" + std::to_string(receipt.version);
  if (notifiedDeletions_.insert(notice).second && host_)
    host_->templateCatalogChanged(receipt.id, true);
  try {
    // The store comes first: if it throws, the engine and its receipt are still there and the
    // cleanup can be tried again.
    store_.remove(scope_, draft);
    const bool wasEditor = &engine == core_.shown();
    engine.invalidate();
    retire(draft);
    if (wasEditor) {
      core_.hide();
      deleteConfirmation_.reset();
    }
    issuedSelection_.withdrawFrom(draft);
    refreshInventory();
    if (wasEditor && host_) host_->templateEditorDeleted();
  } catch (const std::exception& error) {
    log::warning(log::Domain::summaries,
                 std::string("deleted template draft not removed: ") + error.what());
    status_ = kDeletionCleanupFailed;
    changed();
  }
  // Reached after success and after a caught failure, so a later attempt for this draft is let in
  // again.
  cleaning_.erase(key);
}

void TemplateEditingService::endRefusedCopy(const crypto::UUID& draft) {
  TemplateEditorCoordinator* engine = engineFor(draft);
  // Time has passed since the refusal. The engine may be gone, the service no longer live or the
  // copy no longer pending, and in each case nothing is removed.
  if (engine == nullptr || !live() || !engine->isCopyPending()) return;
  try {
    store_.remove(scope_, draft);
  } catch (const std::exception& error) {
    log::warning(log::Domain::summaries,
                 std::string("refused copy draft not removed: ") + error.what());
    return;  // kept: a later open of the draft sends the copy again
  }
  const bool wasEditor = engine == core_.shown();
  engine->invalidate();
  retire(draft);
  if (wasEditor) {
    core_.hide();
    deleteConfirmation_.reset();
  }
  // Set before refreshInventory, which announces it; if the store cannot be listed, that failure
  // text takes its place.
  status_ = kCopyRefused;
  refreshInventory();
  if (wasEditor && host_) host_->templateEditorDeleted();
}

void TemplateEditingService::retire(const crypto::UUID& draft) {
  core_.retire(draft);
}

// ----------------------------------------------------------------- opening

void TemplateEditingService::open(const AudioCommand& command, std::function<bool()> presentation) {
  const std::optional<crypto::UUID> request = core_.beginOpen(presentation);
  // Without an id from core_ no opening starts, and the current presentation check and state are
  // left alone.
  if (!request) return;
  presentationCurrent_ = presentation;
  changed();
  core_.spawn(core_.runOpen(
      *request, openSteps(command, *request, presentation),
      [this, action = command.action](const std::string& reason) {
        log::info(log::Domain::summaries,
                  std::string("template editor not opened (") + action + "): " + reason);
        status_ = kEntryFailed;
        // The failure text is the same each time, so the growing count is what tells a second
        // failure from the first.
        entryFailureRevision_ += 1;
        changed();
      },
      [this] { changed(); }));
}

// The command and the presentation check are taken by value, since the coroutine goes on using
// them after handle has returned.
Task<void> TemplateEditingService::openSteps(AudioCommand command, crypto::UUID request,
                                             std::function<bool()> presentation) {
  const WeakPtr<Core> lifetime = core_.weakPtr();
  // Repeated after each suspension that leads to mounting, so a replaced or cancelled opening ends
  // here. lifetime is tested first because the other checks reach into the service.
  const auto stillOpening = [&] {
    if (!lifetime || !live() || !core_.stillOpening(request) || !presentation()) Core::stale();
  };
  stillOpening();
  const std::string& action = command.action;
  const json& payload = command.payload;
  std::optional<crypto::UUID> draft;
  if (action == "NEW_TEMPLATE") {
    const crypto::UUID section = crypto::UUID::random();
    TemplateDraftRecord record(scope_, crypto::UUID::random(), TemplateDraftFields::blank(section));
    draft = makeEngine(std::move(record), true).record().id;
  } else if (action == "RECOVER_TEMPLATE_DRAFT") {
    TemplateEditorCoordinator* engine = co_await recover(payload);
    // Null means that recover completed the removal of a deleted draft: nothing is left to show,
    // and this is not a failure.
    if (engine == nullptr) co_return;
    draft = engine->record().id;
    if (engine->record().deletionReceipt) {
      // The removal failed or is under way: show what is left.
      mount(*engine, request, presentation);
      co_return;
    }
  } else {
    const bool copy = action == "COPY_TEMPLATE";
    const std::string* id = stringAt(payload, copy ? "sourceId" : "itemId");
    if (id == nullptr) fail(DraftKind::invalid);
    const std::string itemID = *id;
    const std::optional<std::int64_t> version =
        integer(member(payload, copy ? "sourceVersion" : "itemVersion"), 1, kMaxSafeInteger);
    const TemplateItem item = co_await read(itemID);
    // If the catalogue offered version 3 and the server now has 4, the opening ends as stale. A
    // missing or out-of-range version ends the same way.
    if (!version || *version != item.version) Core::stale();  // the catalogue showed an older one
    // A template that cannot be edited may still be copied, since copying leaves the source
    // unchanged.
    if (!copy && !item.editable) Core::stale();
    stillOpening();
    if (copy) {
      const std::string* name = stringAt(payload, "name");
      if (name == nullptr) fail(DraftKind::invalid);
      TemplateDraftFields fields = item.fields;
      fields.name = *name;
      if (!fields.errors().empty()) fail(DraftKind::invalid);
      fields = fields.normalized();
      // source_revision pins the copy to the version that was just checked. The request is only
      // built here; it travels in the record and is sent by retry once the editor is mounted.
      TemplateDraftRequest copyRequest("POST", kTemplatesPath + itemID + "/copies",
                                       canonicalJSONData(json{{"workspace_id", scope_.workspace()},
                                                              {"source_revision", *version},
                                                              {"name", fields.name}}),
                                       crypto::UUID::random().lowercaseString(), 0, 0, "COPY");
      TemplateDraftRecord record(scope_, crypto::UUID::random(), fields, {}, 0, 0, 0, {},
                                 std::move(copyRequest));
      draft = makeEngine(std::move(record), false).record().id;
    } else {
      TemplateDraftRecord record(scope_, crypto::UUID::random(), item.fields, item.id, 0, 0,
                                 item.version, item.fields.normalized());
      draft = makeEngine(std::move(record), true).record().id;
    }
  }
  stillOpening();
  TemplateEditorCoordinator* engine = engineFor(*draft);
  if (engine == nullptr) Core::stale();
  mount(*engine, request, presentation);
  // mount may have been turned down, so only an editor that is really shown goes on. This also
  // resumes a copy or deletion left pending in a recovered draft.
  if (core_.shown() == engine && (engine->isCopyPending() || engine->isDeletePending()))
    co_await engine->retry();
}

Task<TemplateEditorCoordinator*> TemplateEditingService::recover(const json& payload) {
  const WeakPtr<Core> lifetime = core_.weakPtr();
  const std::string* text = stringAt(payload, "clientDraftId");
  const std::optional<crypto::UUID> id = text ? crypto::UUID::parse(*text) : std::nullopt;
  // Only drafts in the current inventory can be recovered; an id from an outdated list ends as
  // stale.
  if (!id || std::find(inventory_.begin(), inventory_.end(), *id) == inventory_.end())
    Core::stale();
  core_.checkLive();
  // Read even when an engine is already held, so an unreadable draft fails here. The loaded record
  // is used only if there is no engine; otherwise the engine's own state counts.
  TemplateDraftRecord record = store_.load(scope_, *id);
  core_.checkLive();
  TemplateEditorCoordinator* engine = engineFor(*id);
  if (engine != nullptr) {
    // Kept from an earlier open: hidden again until checked again.
    engine->withdrawDisclosure();
    observeEngine(*id);
    // observeEngine may have cleaned up a deleted draft and retired its engine, so the earlier
    // pointer cannot be used on.
    engine = engineFor(*id);
    if (engine == nullptr) Core::stale();
  } else {
    // With no server item, no request and no deletion receipt, the content exists only on this PC
    // and there is no access to confirm.
    const bool local = !record.itemId && !record.pending && !record.deletionReceipt;
    engine = &makeEngine(std::move(record), local);
  }
  if (engine->record().deletionReceipt) {
    cleanup(*engine);
    // Null after a completed cleanup; the engine, with its receipt, when the removal failed or is
    // already under way.
    co_return engineFor(*id);
  }
  if (const std::optional<std::string> itemID = engine->record().itemId) {
    std::optional<std::int64_t> refusal;
    try {
      const TemplateItem item = co_await read(*itemID);
      if (!item.editable) fail(DraftKind::unavailable);
      engine = engineFor(*id);
      if (engine == nullptr) Core::stale();
      engine->authorizeDisclosure(Acknowledgement{item.id, item.version, item.fields, false});
    } catch (const HTTPFailure& failure) {
      refusal = failure.status();
    } catch (const std::exception&) {
      // Absorbed: the draft stays hidden until the engine's own retry
      // confirms access.
    }
    if (!lifetime) Core::stale();
    // Looked up again because the read suspended, and because the try can end early without
    // reaching its own lookup.
    engine = engineFor(*id);
    if (engine == nullptr) Core::stale();
    const bool gone = refusal && (*refusal == 403 || *refusal == 404 || *refusal == 410);
    // 403, 404 and 410 end the draft, while a 500 or a lost connection keeps it hidden. A pending
    // deletion is spared: for it, send treats 404 or 410 as success, so the engine's retry can
    // settle it.
    if (gone && !engine->isDeletePending()) {
      engine->invalidate();
      store_.remove(scope_, *id);
      retire(*id);
      refreshInventory();
      fail(DraftKind::unavailable);
    }
  } else if (!engine->record().pending) {
    // Without a server item there is no access to ask about. A draft with a pending request, such
    // as a copy, is not disclosed here.
    engine->restoreLocalDisclosure();
  }
  co_return engineFor(*id);
}

void TemplateEditingService::mount(TemplateEditorCoordinator& engine, const crypto::UUID& ticket,
                                   const std::function<bool()>& presentation) {
  // When core_ declines, for instance because the opening is out of date, the current editor,
  // status and confirmation stay untouched.
  if (!core_.show(engine, ticket, presentation)) return;
  presentationCurrent_ = presentation;
  deleteConfirmation_.reset();
  // Cleared before refreshInventory, so a failure to list the drafts is still reported afterwards.
  status_.clear();
  refreshInventory();
  changed();
  if (TemplateEditingHost* host = host_.get()) host->presentTemplateEditor();
}

// ---------------------------------------------------------------- commands

void TemplateEditingService::handle(const AudioCommand& command,
                                    std::function<bool(const AudioCommand&)> catalogueAllows,
                                    std::function<bool()> presentationCurrent) {
  // Commands that fail these checks are dropped silently. Later code relies on the payload check
  // when it reads required fields with at().
  if (!live() || !presentationCurrent() ||
      !validTemplateEditorCommand(command.action, command.payload)) {
    return;
  }
  if (isTemplateOpeningAction(command.action)) {
    // Only opening actions are put to the catalogue; the others act on an editor that is already
    // open.
    if (catalogueAllows(command)) open(command, std::move(presentationCurrent));
    return;
  }
  if (core_.shown() == nullptr) return;
  const std::string* generation = stringAt(command.payload, "editingGeneration");
  const std::string* draft = stringAt(command.payload, "clientDraftId");
  // A command must name both the shown editor's generation and its draft, in lowercase text. A
  // late command meant for an earlier editor is thus ignored instead of changing the present one.
  if (generation == nullptr || draft == nullptr ||
      *generation != core_.shown()->generation().lowercaseString() ||
      *draft != core_.shown()->record().id.lowercaseString()) {
    return;
  }
  this->command(command, presentationCurrent);
}

// Requires a shown editor, which handle has checked; the first line dereferences it.
void TemplateEditingService::command(const AudioCommand& command,
                                     const std::function<bool()>& presentationCurrent) {
  TemplateEditorCoordinator& editor = *core_.shown();
  const std::string& action = command.action;
  const json& payload = command.payload;
  const auto number = [&](const char* key, std::int64_t minimum) {
    return integer(member(payload, key), minimum, kMaxSafeInteger);
  };
  // Keeps a missing or non-boolean value apart from false, so callers can reject the command
  // instead of assuming an answer.
  const auto flag = [&](const char* key) -> std::optional<bool> {
    const json* value = member(payload, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
  };
  const auto uuidAt = [&](const char* key) -> std::optional<crypto::UUID> {
    const std::string* text = stringAt(payload, key);
    return text ? crypto::UUID::parse(*text) : std::nullopt;
  };
  const std::string generationText = editor.generation().lowercaseString();
  const std::string draftText = editor.record().id.lowercaseString();
  const crypto::UUID draft = editor.record().id;

  if (action == "TEMPLATE_COMPOSITION") {
    const std::optional<std::int64_t> sequence = number("compositionGeneration", 0);
    const std::optional<bool> composing = flag("composing");
    if (!sequence || !composing) return;
    const std::int64_t before = editor.compositionGeneration();
    // An accepted generation equal to the current one is a repeated delivery: 4 arriving while the
    // editor is at 4 makes the host send its replay notice, and 5 does not.
    if (editor.composition(*sequence, *composing) && *sequence == before && host_)
      host_->templateDeliveryReplayed(generationText, draftText);
    return;
  }
  if (action == "RETRY_TEMPLATE_SAVE") {
    // Once a receipt exists the server has nothing more to do, so retrying means removing the
    // local draft, not sending again.
    if (editor.record().deletionReceipt) {
      cleanup(editor);
    } else {
      core_.spawn(retryEngine(draft));
    }
    return;
  }
  if (action == "REQUEST_DELETE_TEMPLATE") {
    if (editor.snapshot().value("canDelete", false) != true || editor.composing()) return;
    const TemplateDraftRecord& record = editor.record();
    // The question names the template as the server last acknowledged it. If A was renamed to B
    // but not yet saved, the confirmation says A.
    const TemplateDraftFields& named =
        record.acknowledgedFields ? *record.acknowledgedFields : record.fields;
    // Each request gets a fresh confirmationId, so an answer to an earlier question no longer
    // matches.
    deleteConfirmation_ = json{{"editingGeneration", generationText},
                               {"clientDraftId", draftText},
                               {"confirmationId", crypto::UUID::random().lowercaseString()},
                               {"itemName", named.name},
                               {"baseVersion", record.baseVersion}};
    changed();
    return;
  }
  if (action == "SELECT_EDITED_TEMPLATE") {
    const TemplateDraftRecord& record = editor.record();
    const std::optional<std::int64_t> sequence = number("draftSeq", 0);
    const std::optional<std::int64_t> version = number("acknowledgedVersion", 1);
    if (!editor.canSelect() || !sequence || *sequence != record.draftSeq ||
        record.draftSeq != record.acknowledgedSeq || !version || *version != record.baseVersion ||
        !record.itemId) {
      return;
    }
    core_.spawn(select(draft, *record.itemId, record.draftSeq, presentationCurrent));
    return;
  }

  // The rest may fail; a failure aborts a pending close.
  try {
    if (action == "COMMIT_TEMPLATE_DRAFT") {
      // Edits are ignored while a deletion is being confirmed, so the question stays true to the
      // draft it was asked about.
      if (deleteConfirmation_) return;
      const std::optional<std::int64_t> sequence = number("draftSeq", 1);
      if (!sequence) return;
      // Read before commit, which may advance it. With draftSeq at 5, a commit numbered 5 is a
      // repeated delivery and is reported as replayed.
      const std::int64_t before = editor.record().draftSeq;
      const TemplateDraftFields fields = TemplateDraftFields::fromWire(payload.at("fields"));
      editor.commit(*sequence, fields);
      if (*sequence == before && host_) host_->templateDeliveryReplayed(generationText, draftText);
    } else if (action == "RESOLVE_TEMPLATE_CONFLICT") {
      if (editor.isCopyPending() || editor.isDeletePending()) return;
      const std::optional<std::int64_t> version = number("serverVersion", 1);
      if (!version) return;
      std::optional<TemplateDraftFields> merged;
      if (const json* fields = member(payload, "mergedFields"); fields && fields->is_object())
        merged = TemplateDraftFields::fromWire(*fields);
      editor.resolve(*version, merged);
    } else if (action == "CONFIRM_DELETE_TEMPLATE") {
      const std::optional<bool> confirmed = flag("confirmed");
      // The answer must carry the id of the open question, and the version must not have moved: a
      // confirmation made at version 4 is ignored once the record is at 5.
      if (editor.composing() || !deleteConfirmation_ || !confirmed ||
          deleteConfirmation_->at("confirmationId") != payload.at("confirmationId") ||
          integer(member(*deleteConfirmation_, "baseVersion"), 0, kMaxSafeInteger) !=
              std::optional<std::int64_t>(editor.record().baseVersion)) {
        return;
      }
      const std::optional<crypto::UUID> confirmation =
          crypto::UUID::parse(deleteConfirmation_->at("confirmationId").get<std::string>());
      deleteConfirmation_.reset();
      changed();
      // changed() may have led the host to close or replace the editor, so its address is compared
      // before it is used. A false answer has only dismissed the question above.
      if (*confirmed && confirmation && core_.shown() == &editor) {
        editor.prepareDelete(*confirmation);
        core_.spawn(retryEngine(draft));
      }
    } else if (action == "TEMPLATE_CLOSE_READY") {
      // An answer that arrives after the close was dropped or cancelled has nothing left to grant.
      if (!core_.closeHeld()) return;
      const std::optional<crypto::UUID> request = uuidAt("closeRequestId");
      const std::optional<std::int64_t> sequence = number("draftSeq", 0);
      const std::optional<std::int64_t> composition = number("compositionGeneration", 0);
      const std::optional<bool> composing = flag("composing");
      if (!request || !sequence || !composition || !composing) return;
      core_.grantClose(editor.closeReady(*request, *sequence, *composition, *composing));
    }
  } catch (const TemplateDraftFailure& error) {
    log::info(log::Domain::summaries,
              std::string("template editor command ") + action + " failed: " + error.what());
    failCommand(DraftStoreRefusal::of(error));
  } catch (const std::exception& error) {
    log::info(log::Domain::summaries,
              std::string("template editor command ") + action + " failed: " + error.what());
    failCommand(std::nullopt);
  }
}

void TemplateEditingService::failCommand(std::optional<DraftStoreRefusal> refusal) {
  status_ = kSaveFailed;
  closeRefusal_ = refusal;
  // The completion is taken out first and called last, once the close is cancelled and the new
  // status announced, so the host's code meets a finished state. nullopt reports that the close is
  // not going ahead.
  const CloseCompletion completion = core_.dropClose();
  cancelClose();
  if (completion) completion(std::nullopt);
}

Task<void> TemplateEditingService::retryEngine(crypto::UUID draft) {
  // The engine is looked up when the task runs, so a draft retired in the meantime is skipped.
  if (TemplateEditorCoordinator* engine = engineFor(draft)) co_await engine->retry();
}

// Reads the template afresh before offering it, and offers it only if server, record and the
// user's request still agree.
Task<void> TemplateEditingService::select(crypto::UUID draft, std::string itemId,
                                          std::int64_t sequence,
                                          std::function<bool()> presentationCurrent) {
  const WeakPtr<Core> lifetime = core_.weakPtr();
  if (engineFor(draft) == nullptr) co_return;
  std::optional<TemplateItem> item;
  try {
    item = co_await read(itemId);
  } catch (const std::exception&) {
  }
  if (!lifetime) co_return;
  if (!item) {
    status_ = kSelectionUnreadable;
    changed();
    co_return;
  }
  TemplateEditorCoordinator* engine = engineFor(draft);
  if (engine == nullptr || engine != core_.shown() || !presentationCurrent() ||
      !engine->canSelect())
    co_return;
  const TemplateDraftRecord& record = engine->record();
  // Typing during the read moves draftSeq, say from 5 to 6, and the request lapses quietly. The
  // fields are compared as well, in normalized form, so an equal version number alone is not
  // enough.
  if (record.draftSeq != sequence || item->version != record.baseVersion ||
      !record.acknowledgedFields || !(*record.acknowledgedFields == item->fields.normalized())) {
    co_return;
  }
  const Selection selection{itemId, item->version, item->fields.name};
  // Issued before the host is told, so the host can validate or consume the selection from inside
  // templateSelected. Without a host, or if it declines, the offer is withdrawn.
  issuedSelection_.issue(selection, draft, sequence);
  if (!host_ || !host_->templateSelected(selection)) issuedSelection_.withdraw();
}

}  // namespace norvale
