#include "features/recipes/editing/RecipeEditingService.h"

#include <algorithm>
#include <variant>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/drafts/rules/DraftStoreRefusal.h"
#include "features/recipes/rules/RecipeDraftFailure.h"
#include "features/recipes/rules/RecipeEditingRequests.h"
#include "features/recipes/rules/RecipeEditorCommandRules.h"
#include "features/recipes/rules/RecipeEditorEntry.h"

namespace norvale {

namespace {

using nlohmann::json;
using Acknowledgement = RecipeEditorCoordinator::Acknowledgement;

constexpr const char* kOpenFailed = "レシピを開けません。下書きとアクセスを確認してください。";
constexpr const char* kPresentationFailed = "編集画面を開けません。下書きから開き直してください。";
constexpr const char* kInventoryFailed = "下書き一覧を確認できません。";
constexpr const char* kCleanupFailed = "削除済み下書きの片付けを再試行してください。";
constexpr const char* kCommandRefused = "入力内容と保存状態を確認してください。";
constexpr const char* kDeleteFailed = "削除前の端末保存を確認できません。再度お試しください。";

[[noreturn]] void failDraft(RecipeDraftFailure::Kind kind) {
  throw RecipeDraftFailure(kind);
}

const char* refusalCode(const DraftStoreRefusal& refusal) {
  switch (refusal.cause()) {
    case DraftStoreRefusal::Cause::diskFull:
      return "DISK_FULL";
    case DraftStoreRefusal::Cause::keyringUnavailable:
      return "KEYRING_UNAVAILABLE";
    case DraftStoreRefusal::Cause::draftLimit:
      return "DRAFT_LIMIT";
    case DraftStoreRefusal::Cause::folderRefused:
      return "FOLDER_REFUSED";
  }
  return "FOLDER_REFUSED";
}

bool finished(const RecipeDraftRecord& record) {
  return record.deletionReceipt.has_value() ||
         (record.disclosureSuppressed && !record.pending.has_value());
}

// Everything of the draft is at the service: keeping it would only count
// against the store's hundred files.
bool fullyAcknowledged(const RecipeDraftRecord& record) {
  return record.itemId && !record.pending && !record.conflict && record.acknowledgedFields &&
         *record.acknowledgedFields == record.fields.normalized() &&
         record.acknowledgedSeq == record.draftSeq && record.durableSeq == record.draftSeq;
}

}  // namespace

RecipeEditingService::RecipeEditingService(Executor& executor, RecipeDraftScope scope,
                                           RecipeDraftStore& store, std::function<bool()> current,
                                           Call call)
    : scope_(std::move(scope)),
      store_(store),
      core_(executor, std::move(call), std::move(current)) {
  refreshInventory();
}

RecipeEditingService::~RecipeEditingService() = default;

bool RecipeEditingService::isCurrent() const {
  return core_.live();
}

void RecipeEditingService::signal() {
  if (!isCurrent()) return;
  if (RecipeEditingHost* host = host_.get()) host->recipeEditingChanged();
}

void RecipeEditingService::refreshInventory() {
  if (!isCurrent()) return;
  try {
    inventory_ = store_.draftIDs(scope_);
  } catch (const std::exception&) {
    // The previous inventory stays; the editor shows why it may be stale.
    status_ = kInventoryFailed;
  }
}

RecipeEditorCoordinator* RecipeEditingService::engineFor(const crypto::UUID& draft) const {
  return core_.editorFor(draft);
}

std::string RecipeEditingService::inventoryState(const crypto::UUID& id) const {
  const RecipeEditorCoordinator* engine = engineFor(id);
  if (engine == nullptr) return "UNVERIFIED";
  const RecipeDraftRecord& record = engine->record();
  if (record.pending) return "PENDING";
  if (engine->disclosed() && !record.deletionReceipt && !record.disclosureSuppressed) {
    if (record.conflict) return "CONFLICT";
    if (record.baseVersion > 0 && engine->canUseSaved()) return "SAVED";
    return "LOCAL";
  }
  return "UNVERIFIED";
}

json RecipeEditingService::draftInventory() const {
  json entries = json::array();
  if (!isCurrent()) return entries;
  for (const crypto::UUID& id : inventory_) {
    entries.push_back(json{{"clientDraftId", id.lowercaseString()}, {"state", inventoryState(id)}});
  }
  return entries;
}

std::optional<json> RecipeEditingService::editorSnapshot() const {
  if (!isCurrent() || core_.shown() == nullptr) return std::nullopt;
  json snapshot = core_.shown()->snapshot();
  snapshot["deleteConfirmation"] = deletion_ ? *deletion_ : json(nullptr);
  snapshot["discardConfirmation"] = discard_ ? *discard_ : json(nullptr);
  snapshot["models"] = models;
  if (!status_.empty()) snapshot["status"] = status_;
  // The badge names why the draft is not stored while it is not.
  const bool refused =
      refusal_ && refusal_->first == core_.shown()->record().id && snapshot["saveState"] == "ERROR";
  snapshot["draftRefusal"] = refused ? json(refusalCode(refusal_->second)) : json(nullptr);
  return snapshot;
}

void RecipeEditingService::presentationFailed() {
  if (core_.shown() == nullptr) return;
  RecipeEditorCoordinator* failed = core_.shown();
  core_.cancelClose(false);
  core_.hide();
  failed->hideDisclosure();
  deletion_.reset();
  discard_.reset();
  status_ = kPresentationFailed;
  refreshInventory();
  signal();
}

void RecipeEditingService::invalidate() {
  core_.invalidate();
  core_.dropClose();
  issued_.withdraw();
  deletion_.reset();
  discard_.reset();
  models = json::array();
  core_.endAll();
  inventory_.clear();
}

RecipeEditingService::Item RecipeEditingService::parse(const json& reply, bool negotiated) const {
  const auto require = [](bool condition) {
    if (!condition) failDraft(RecipeDraftFailure::Kind::invalid);
  };
  std::vector<std::string_view> expected = {"id",       "version", "owner_id", "origin",
                                            "contents", "saved",   "can_edit", "saved_version"};
  if (negotiated) expected.push_back("can_copy");
  require(keys(reply, expected));
  const json* owner = member(reply, "owner_id");
  require(owner->is_null() || BridgeValues::uuid(owner));
  if (negotiated) require(BridgeValues::boolean(member(reply, "can_copy")));
  require(BridgeValues::uuid(member(reply, "id")));
  const std::optional<std::int64_t> version = integer(member(reply, "version"), 1, kMaxSafeInteger);
  require(version.has_value());
  const json& contents = reply.at("contents");
  require(contents.is_object() && oneOf(member(contents, "kind"), {"RECIPE"}));
  require(oneOf(member(contents, "sharing"), {"PRIVATE", "WORKSPACE"}));
  require(oneOf(member(reply, "origin"), {"USER", "CURATED"}));
  require(BridgeValues::boolean(member(reply, "can_edit")) &&
          BridgeValues::boolean(member(reply, "saved")) &&
          integer(member(reply, "saved_version"), 0, kMaxSafeInteger).has_value());
  json readable = contents;
  readable["sharing"] = "PRIVATE";
  Item item;
  item.fields = RecipeDraftFields::fromSavedContents(readable);
  item.id = reply.at("id").get<std::string>();
  item.version = *version;
  item.editable = reply.at("can_edit").get<bool>() && reply.at("origin") == "USER" &&
                  owner->is_string() && *owner == scope_.actor() &&
                  contents.at("sharing") == "PRIVATE";
  item.copyable = negotiated && reply.at("can_copy").get<bool>();
  return item;
}

Task<RecipeEditingService::Item> RecipeEditingService::read(std::string id) {
  const json reply =
      co_await core_.fetch(std::string(kRecipeEditingPath) + "/" + id,
                           {{"workspace_id", scope_.workspace()}, {"edit_capability", "1"}});
  Item item = parse(reply, true);
  if (item.id != id) failDraft(RecipeDraftFailure::Kind::invalid);
  co_return item;
}

Task<bool> RecipeEditingService::canCreate() {
  const json reply =
      co_await core_.fetch(std::string(kRecipeEditingPath), {{"workspace_id", scope_.workspace()},
                                                             {"kind", "RECIPE"},
                                                             {"tab", "MINE"},
                                                             {"query", ""},
                                                             {"limit", "1"},
                                                             {"edit_capability", "1"}});
  const json* flag = member(reply, "can_create");
  co_return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

Task<Acknowledgement> RecipeEditingService::send(RecipeDraftRequest request,
                                                 std::function<bool()> isCurrentRequest) {
  RecipeDraftFields deleted = request.submittedFields;
  return core_.send(std::move(request), std::move(isCurrentRequest), std::move(deleted),
                    [this](const json& reply) {
                      const Item item = parse(reply, false);
                      return Core::ItemReply{
                          Acknowledgement{item.id, item.version, item.fields, false},
                          item.editable};
                    });
}

// Stores and sends for one editor while the service holds; what the editor
// changed is the service's to publish. The editor owns it, and the
// service's lifetime is checked wherever the editor may outlive it.
class RecipeEditingService::EditorHost final : public RecipeEditorCoordinator::Host {
 public:
  EditorHost(RecipeEditingService& service, crypto::UUID draft)
      : service_(&service), lifetime_(service.core_.weakPtr()), draft_(std::move(draft)) {}

  void persist(const RecipeDraftRecord& stored) override {
    if (!lifetime_ || !service_->isCurrent()) failDraft(RecipeDraftFailure::Kind::stale);
    service_->store_.save(stored);
  }
  bool current() const override { return lifetime_ && service_->isCurrent(); }
  Task<Acknowledgement> send(RecipeDraftRequest request,
                             std::function<bool()> isCurrentRequest) override {
    return service_->send(std::move(request), std::move(isCurrentRequest));
  }
  Task<Acknowledgement> readCurrent(std::string itemID) override {
    return [](RecipeEditingService* service, WeakPtr<Core> alive,
              std::string id) -> Task<Acknowledgement> {
      if (!alive) failDraft(RecipeDraftFailure::Kind::stale);
      const Item item = co_await service->read(id);
      if (!item.editable) failDraft(RecipeDraftFailure::Kind::unavailable);
      co_return Acknowledgement{item.id, item.version, item.fields, false};
    }(service_, lifetime_, std::move(itemID));
  }
  void editorChanged() override { service_->reactToChange(draft_); }
  void closeInvalidated() override { service_->reactToCloseInvalidation(draft_); }

 private:
  RecipeEditingService* const service_;
  const WeakPtr<Core> lifetime_;
  const crypto::UUID draft_;
};

RecipeEditorCoordinator& RecipeEditingService::make(RecipeDraftRecord record, bool disclosed) {
  auto host = std::make_unique<EditorHost>(*this, record.id);
  return core_.adopt(
      std::make_unique<RecipeEditorCoordinator>(std::move(record), disclosed, std::move(host)));
}

void RecipeEditingService::reactToChange(const crypto::UUID& draft) {
  RecipeEditorCoordinator* coordinator = engineFor(draft);
  if (coordinator == nullptr || !isCurrent()) return;
  if (coordinator == core_.shown()) {
    deletion_.reset();
    discard_.reset();
  }
  if (!coordinator->canUseSaved()) issued_.withdrawFrom(draft);
  const RecipeDraftRecord& record = coordinator->record();
  const std::string key = draft.lowercaseString();
  if (record.itemId && core_.itemMoved(draft, record.baseVersion)) {
    if (RecipeEditingHost* host = host_.get()) host->recipeCatalogChanged(*record.itemId, false);
  }
  refreshInventory();
  signal();
  if (!finished(record) || !terminalNotified_.insert(key).second) return;
  if (record.deletionReceipt) {
    if (RecipeEditingHost* host = host_.get())
      host->recipeCatalogChanged(record.deletionReceipt->id, true);
  }
  if (coordinator == core_.shown()) {
    if (RecipeEditingHost* host = liveHost()) host->recipeEditorCloseRequested();
  } else {
    cleanup(*coordinator);
  }
}

void RecipeEditingService::reactToCloseInvalidation(const crypto::UUID& draft) {
  RecipeEditorCoordinator* coordinator = engineFor(draft);
  if (coordinator != core_.shown() && !(core_.shown() == nullptr && coordinator == nullptr)) return;
  core_.dropClose();
  if (RecipeEditingHost* host = host_.get()) host->recipeCloseInvalidated();
}

void RecipeEditingService::cleanup(RecipeEditorCoordinator& coordinator) {
  if (!isCurrent() || &coordinator == core_.shown()) return;
  const crypto::UUID draft = coordinator.record().id;
  if (engineFor(draft) != &coordinator) return;  // already retired
  try {
    store_.remove(scope_, draft);
    retire(coordinator);
    refreshInventory();
  } catch (const std::exception&) {
    status_ = kCleanupFailed;
  }
  signal();
}

void RecipeEditingService::retire(RecipeEditorCoordinator& coordinator) {
  core_.retire(coordinator.record().id);
}

void RecipeEditingService::open(const RecipeEditorEntry& entry,
                                std::function<bool()> presentation) {
  const std::optional<crypto::UUID> request = core_.beginOpen(presentation);
  if (!request) return;
  signal();
  core_.spawn(core_.runOpen(
      *request, openAndShow(entry, *request, std::move(presentation)),
      [this](const std::string&) {
        status_ = kOpenFailed;
        signal();
      },
      [this] { signal(); }));
}

Task<void> RecipeEditingService::openAndShow(RecipeEditorEntry entry, crypto::UUID request,
                                             std::function<bool()> presentation) {
  RecipeEditorCoordinator* coordinator = co_await openSteps(entry);
  if (coordinator != nullptr && present(*coordinator, request, presentation) &&
      std::holds_alternative<CopyRecipePayload>(entry)) {
    co_await coordinator->retry();
  }
}

Task<RecipeEditorCoordinator*> RecipeEditingService::openSteps(const RecipeEditorEntry& entry) {
  using Kind = RecipeDraftFailure::Kind;
  if (std::holds_alternative<NewRecipePayload>(entry)) {
    if (!co_await canCreate()) failDraft(Kind::unavailable);
    co_return &make(RecipeDraftRecord(scope_, crypto::UUID::random(), RecipeDraftFields::blank()),
                    true);
  }
  if (const auto* recover = std::get_if<RecoverRecipeDraftPayload>(&entry)) {
    const std::optional<crypto::UUID> draft = crypto::UUID::parse(recover->clientDraftId);
    if (!draft || std::find(inventory_.begin(), inventory_.end(), *draft) == inventory_.end() ||
        !isCurrent()) {
      failDraft(Kind::stale);
    }
    if (RecipeEditorCoordinator* known = engineFor(*draft); known && finished(known->record())) {
      cleanup(*known);
      co_return nullptr;
    }
    RecipeDraftRecord loaded = store_.load(scope_, *draft);
    if (!isCurrent()) failDraft(Kind::stale);
    RecipeEditorCoordinator* coordinator = engineFor(*draft);
    if (coordinator == nullptr) coordinator = &make(std::move(loaded), false);
    coordinator->hideDisclosure();
    if (finished(coordinator->record())) {
      cleanup(*coordinator);
      co_return nullptr;
    }
    if (coordinator->record().pending) {
      co_await coordinator->retry();
      // Its settlement may have finished and retired the draft.
      if (engineFor(*draft) != coordinator) co_return nullptr;
    }
    const RecipeDraftRecord& record = coordinator->record();
    if (finished(record)) {
      cleanup(*coordinator);
      co_return nullptr;
    }
    if (record.itemId) {
      const Item item = co_await read(*record.itemId);
      if (!item.editable) failDraft(Kind::unavailable);
      coordinator->authorize(Acknowledgement{item.id, item.version, item.fields, false});
    } else if (!record.pending) {
      if (!co_await canCreate()) failDraft(Kind::unavailable);
      coordinator->authorizeNew();
    }
    co_return coordinator;
  }
  // An edit or a copy.
  const auto* copied = std::get_if<CopyRecipePayload>(&entry);
  const auto* edited = std::get_if<EditRecipePayload>(&entry);
  if (copied == nullptr && edited == nullptr) failDraft(Kind::invalid);
  const std::string id = copied ? copied->id : edited->id;
  const std::optional<std::int64_t> revision = copied ? copied->itemRevision : edited->itemRevision;
  const Item item = co_await read(id);
  if (item.version != *revision) failDraft(Kind::stale);
  if (copied) {
    if (!item.copyable) failDraft(Kind::unavailable);
    if (!co_await canCreate()) failDraft(Kind::unavailable);
    RecipeDraftFields fields = item.fields;
    fields.name = copied->name;
    fields = fields.normalized();
    RecipeDraftRequest copy;
    copy.operation = "COPY";
    copy.method = "POST";
    copy.path = std::string(kRecipeEditingPath) + "/" + id + "/copies";
    copy.body = canonicalJSONData(json{{"workspace_id", scope_.workspace()},
                                       {"source_revision", *revision},
                                       {"name", fields.name}});
    copy.key = crypto::UUID::random().lowercaseString();
    copy.submittedFields = fields;
    RecipeDraftRecord record(scope_, crypto::UUID::random(), fields);
    record.pending = std::move(copy);
    co_return &make(std::move(record), false);
  }
  if (!item.editable) failDraft(Kind::unavailable);
  co_return &make(RecipeDraftRecord(scope_, crypto::UUID::random(), item.fields, item.id,
                                    item.version, item.fields.normalized()),
                  true);
}

void RecipeEditingService::replay() {
  if (RecipeEditingHost* host = host_.get()) host->recipeEditorReplayed();
}

void RecipeEditingService::requestClose() {
  if (RecipeEditingHost* host = liveHost()) host->recipeEditorCloseRequested();
}

void RecipeEditingService::refuseCommand() {
  status_ = kCommandRefused;
  signal();
}

void RecipeEditingService::handle(std::string_view action, const json& payload,
                                  std::int64_t contextEpoch) {
  if (!isCurrent() || core_.shown() == nullptr || contextEpoch != 1) return;
  if (!validRecipeEditorCommand(action, payload)) return;
  RecipeEditorCoordinator& editor = *core_.shown();
  if (*stringAt(payload, "editingGeneration") != editor.generation().lowercaseString() ||
      *stringAt(payload, "clientDraftId") != editor.record().id.lowercaseString()) {
    return;
  }
  status_.clear();
  const auto number = [&](const char* key) {
    return *integer(member(payload, key), 0, kMaxSafeInteger);
  };
  const auto flag = [&](const char* key) { return payload.at(key).get<bool>(); };
  const auto idAt = [&](const char* key) { return *crypto::UUID::parse(*stringAt(payload, key)); };
  const auto sameConfirmation = [&](const std::optional<json>& confirmation) {
    return confirmation && confirmation->at("confirmationId") == payload.at("confirmationId");
  };
  const crypto::UUID draft = editor.record().id;
  try {
    if (action == "COMMIT_RECIPE_DRAFT") {
      if (deletion_ || discard_) return;
      // Typed on: the person went back to editing the draft.
      discardUnrecorded_ = false;
      editor.commit(number("draftSeq"), RecipeDraftFields::fromWire(payload.at("fields")));
      replay();
    } else if (action == "RECIPE_COMPOSITION") {
      if (editor.composition(number("compositionGeneration"), flag("composing"))) replay();
    } else if (action == "SAVE_RECIPE") {
      if (number("draftSeq") != editor.record().draftSeq ||
          number("compositionGeneration") != editor.compositionGeneration() ||
          !editor.prepareSave()) {
        return;
      }
      core_.spawn(editor.retry());
    } else if (action == "RETRY_RECIPE_MUTATION") {
      core_.spawn(editor.retry());
    } else if (action == "RECHECK_RECIPE_ACCESS") {
      core_.spawn(recheckAccess(draft));
    } else if (action == "VIEW_RECIPE_CONFLICT") {
      editor.viewConflict(number("serverVersion"), *stringAt(payload, "view"));
    } else if (action == "RESOLVE_RECIPE_CONFLICT") {
      std::optional<RecipeDraftFields> merged;
      if (payload.at("mergedFields").is_object()) {
        merged = RecipeDraftFields::fromWire(payload.at("mergedFields"));
      }
      editor.resolve(number("serverVersion"), merged);
    } else if (action == "REQUEST_DELETE_RECIPE") {
      const RecipeDraftRecord& record = editor.record();
      if (!editor.canDelete() || !record.itemId) return;
      const RecipeDraftFields& named =
          record.acknowledgedFields ? *record.acknowledgedFields : record.fields;
      deletion_ = json{{"confirmationId", crypto::UUID::random().lowercaseString()},
                       {"itemId", *record.itemId},
                       {"baseVersion", record.baseVersion},
                       {"itemName", named.name}};
      signal();
    } else if (action == "CONFIRM_DELETE_RECIPE") {
      if (!sameConfirmation(deletion_)) return;
      deletion_.reset();
      signal();
      if (flag("confirmed")) core_.spawn(deleteRecipe(draft, idAt("confirmationId")));
    } else if (action == "REQUEST_DISCARD_RECIPE_DRAFT") {
      if (editor.inFlight()) return;
      discard_ = json{{"confirmationId", crypto::UUID::random().lowercaseString()},
                      {"hasPending", editor.record().pending.has_value()}};
      signal();
    } else if (action == "CANCEL_RECIPE_DISCARD") {
      if (!sameConfirmation(discard_)) return;
      discard_.reset();
      signal();
    } else if (action == "DISCARD_RECIPE_DRAFT") {
      if (!sameConfirmation(discard_)) return;
      discard_.reset();
      signal();
      editor.suppressDiscard();
      discardUnrecorded_ = false;
      requestClose();
    } else if (action == "REQUEST_CLOSE_RECIPE_EDITOR") {
      requestClose();
    } else if (action == "RECIPE_EDITOR_CLOSE_READY") {
      closeReadyFromPage(idAt("closeRequestId"), number("draftSeq"),
                         number("compositionGeneration"), flag("composing"));
    } else if (action == "USE_SAVED_RECIPE") {
      useSaved(number("draftSeq"), number("acknowledgedVersion"));
    }
    if (RecipeEditorCoordinator* shown = core_.shown();
        shown != nullptr && shown->record().draftSeq == shown->durableSeq())
      refusal_.reset();
  } catch (const RecipeDraftFailure& failure) {
    const std::optional<DraftStoreRefusal> refusal = DraftStoreRefusal::of(failure);
    if (refusal && (!refusal_ || refusal_->first != draft)) refusal_.emplace(draft, *refusal);
    refuseCommand();
    // A discard that cannot be stored still ends in a close: the exit asks
    // the person, saying the draft stays on disk as last stored.
    if (action == "DISCARD_RECIPE_DRAFT" && refusal) {
      discardUnrecorded_ = true;
      requestClose();
    }
  } catch (const std::exception&) {
    // The page acted on a state that no longer holds; it sees the current
    // one with the message.
    refuseCommand();
  }
}

Task<void> RecipeEditingService::recheckAccess(crypto::UUID draft) {
  const WeakPtr<Core> lifetime = core_.weakPtr();
  RecipeEditorCoordinator* editor = engineFor(draft);
  if (editor == nullptr) co_return;
  const RecipeDraftRecord& record = editor->record();
  if (record.itemId) {
    std::optional<Item> item;
    try {
      item = co_await read(*record.itemId);
    } catch (...) {
      // Unreadable: the draft stays hidden until access is confirmed.
    }
    if (!lifetime || engineFor(draft) != editor) co_return;
    if (!item) {
      editor->hideDisclosure();
    } else if (core_.shown() == editor && item->editable) {
      try {
        editor->authorize(Acknowledgement{item->id, item->version, item->fields, false});
      } catch (...) {
        editor->hideDisclosure();
      }
    }
  } else if (record.pending) {
    co_await editor->retry();
  } else {
    std::optional<bool> allowed;
    try {
      allowed = co_await canCreate();
    } catch (...) {
      // Unknown: hidden as for a refusal.
    }
    if (!lifetime || engineFor(draft) != editor) co_return;
    if (!allowed) {
      editor->hideDisclosure();
    } else if (*allowed) {
      editor->authorizeNew();
    }
  }
}

Task<void> RecipeEditingService::deleteRecipe(crypto::UUID draft, crypto::UUID confirmation) {
  const WeakPtr<Core> lifetime = core_.weakPtr();
  RecipeEditorCoordinator* editor = engineFor(draft);
  if (editor == nullptr) co_return;
  bool failed = false;
  try {
    co_await editor->remove(confirmation);
  } catch (...) {
    failed = true;
  }
  if (failed && lifetime) {
    status_ = kDeleteFailed;
    signal();
  }
}

void RecipeEditingService::useSaved(std::int64_t draftSeq, std::int64_t acknowledgedVersion) {
  if (!isCurrent() || core_.shown() == nullptr || !core_.shown()->canUseSaved()) return;
  const RecipeDraftRecord& record = core_.shown()->record();
  if (draftSeq != record.draftSeq || acknowledgedVersion != record.baseVersion || !record.itemId) {
    return;
  }
  issued_.issue(Selection{*record.itemId, record.baseVersion}, record.id, record.draftSeq);
  if (RecipeEditingHost* host = host_.get()) host->useSavedRecipe(issued_.selection());
}

RecipeEditorCoordinator* RecipeEditingService::offeredFrom(const Selection& selection) const {
  return issued_.stillOffered(
      selection, [this](const crypto::UUID& draft) { return engineFor(draft); },
      [](const RecipeEditorCoordinator& engine) { return engine.canUseSaved(); });
}

bool RecipeEditingService::validatesSelection(const Selection& selection) const {
  return isCurrent() && offeredFrom(selection) != nullptr;
}

void RecipeEditingService::consumeSelection(const Selection& selection) {
  if (!validatesSelection(selection)) return;
  RecipeEditorCoordinator* engine = offeredFrom(selection);
  if (engine == core_.shown()) return;
  issued_.withdraw();
  cleanup(*engine);
}

void RecipeEditingService::acceptSnapshot(const PageSnapshot& snapshot,
                                          RecipeEditorCoordinator& editor) {
  const auto stale = [] { failDraft(RecipeDraftFailure::Kind::stale); };
  const RecipeDraftRecord& record = editor.record();
  if (snapshot.generation != editor.generation().lowercaseString() ||
      snapshot.draft != record.id.lowercaseString()) {
    stale();
  }
  if (snapshot.composition != editor.compositionGeneration() || snapshot.composing ||
      editor.composing()) {
    stale();
  }
  if (snapshot.fields) {
    if (snapshot.sequence == record.draftSeq && *snapshot.fields == record.fields) return;
    if (editor.display() != RecipeDraftView::local) stale();
    editor.commit(snapshot.sequence, *snapshot.fields);
    return;
  }
  if (editor.disclosed() || snapshot.sequence != record.draftSeq) stale();
}

void RecipeEditingService::prepareFreshClose(const PageSnapshot& snapshot, CloseDone done) {
  if (!isCurrent() || core_.shown() == nullptr || core_.closeHeld()) {
    failDraft(RecipeDraftFailure::Kind::stale);
  }
  acceptSnapshot(snapshot, *core_.shown());
  const std::optional<crypto::UUID> request = core_.beginClose(std::move(done));
  if (!request) failDraft(RecipeDraftFailure::Kind::stale);
  // A draft that cannot be stored throws here and leaves the close held:
  // the owner may then abandon it.
  core_.grantClose(
      core_.shown()->closeReady(*request, snapshot.sequence, snapshot.composition, false));
}

void RecipeEditingService::closeReadyFromPage(const crypto::UUID& request, std::int64_t sequence,
                                              std::int64_t composition, bool composing) {
  if (!isCurrent() || core_.shown() == nullptr) return;
  core_.grantClose(core_.shown()->closeReady(request, sequence, composition, composing));
}

void RecipeEditingService::abandonClose(CloseDone done) {
  core_.dropClose();
  if (!core_.abandonClose(std::move(done))) failDraft(RecipeDraftFailure::Kind::stale);
}

bool RecipeEditingService::finishClose(const CloseTicket& ticket) {
  const std::optional<Core::Closed> closed = core_.finishClose(ticket);
  if (!closed) return false;
  deletion_.reset();
  discard_.reset();
  discardUnrecorded_ = false;
  const RecipeDraftRecord& record = closed->editor->record();
  if (closed->abandoned) {
    // What could not be stored went with the editor; reopened, the draft
    // is read again as last stored.
    issued_.withdrawFrom(record.id);
    terminalNotified_.erase(record.id.lowercaseString());
    status_ = DraftStoreRefusal::kClosedWithoutChanges;
    refreshInventory();
    signal();
    return true;
  }
  const bool handedBack = issued_.from(record.id);
  if (finished(record) || (fullyAcknowledged(record) && !handedBack)) cleanup(*closed->editor);
  signal();
  return true;
}

void RecipeEditingService::cancelClose() {
  core_.cancelClose(true);
}

bool RecipeEditingService::present(RecipeEditorCoordinator& coordinator,
                                   const crypto::UUID& request,
                                   const std::function<bool()>& presentation) {
  if (!core_.show(coordinator, request, presentation)) return false;
  deletion_.reset();
  discard_.reset();
  status_.clear();
  refreshInventory();
  signal();
  if (RecipeEditingHost* host = liveHost()) host->presentRecipeEditor();
  return true;
}

}  // namespace norvale
