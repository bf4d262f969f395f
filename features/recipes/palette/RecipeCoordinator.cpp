/*
 * Runs the recipe palette's state: the list, the previewed detail, the target picker, the model
 * choice, and saving and running a recipe. Commands enter through handle(), which drops those from
 * another epoch, and the act() overloads check them against the current revisions before anything
 * changes. Network work runs as coroutines on scope_. After each wait they compare the counters or
 * key they started with to the present ones, so a late reply changes nothing. State changes end in
 * publish(), which only notifies the host; snapshot() builds the full picture. While a run, a save
 * or its reconciliation is pending, mutableNow() holds most other commands back.
 */
#include "features/recipes/palette/RecipeCoordinator.h"

#include <set>
#include <variant>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "base/text/UnicodeText.h"
#include "features/chat/rules/ChatCoordinator.h"
#include "features/recipes/rules/RecipeEditorEntry.h"
#include "features/recipes/rules/RecipeListItem.h"
#include "features/recipes/rules/RecipeWire.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

using nlohmann::json;

// Largest number of rows accepted in one reply. The list and target requests spell their limit of
// 20 out separately, so the three values must change together: a reply with more rows than this is
// refused whole.
constexpr std::size_t kPageSize = 20;
// Bound on the stack of earlier cursors. On page 1 the stack is empty and on page 50 it holds 49,
// at which point the next page is no longer offered even if the service has one.
constexpr std::size_t kRememberedPages = 49;
// Counted in graphemes, as graphemePrefix cuts the editor's texts to this length.
constexpr std::size_t kEditorTextLimit = 2000;

constexpr const char* kListFailed = "レシピ一覧を読み込めませんでした。もう一度お試しください。";
constexpr const char* kTargetsFailed = "対象ノートを確認できません。検索し直してください。";
constexpr const char* kPreviewFailed = "レシピを確認できません。一覧を再読み込みしてください。";
constexpr const char* kSingleNoteOnly =
    "このレシピは1件のノートが対象です。対象ノートを選択してください。";
constexpr const char* kSaveRefused = "保存状態を確認できません。一覧を再読み込みしてください。";
// Used when a save may or may not have reached the service. The intent is kept, so the same
// operation can be sent again, unlike after kSaveRefused, where it is dropped.
constexpr const char* kSaveUnknown = "保存結果を確認できません。同じ操作を再試行できます。";
constexpr const char* kReconcileFailed =
    "保存後の内容を確認できません。一覧から開き直してください。";
constexpr const char* kWorkspaceLabel = "現在閲覧できるワークスペースのノート";
constexpr const char* kMineLabel = "自分のノート";
constexpr const char* kModelsFailed =
    "利用可能なモデルを確認できません。一覧を再読み込みしてください。";
constexpr const char* kRunRefusedLocally = "実行内容を確認できません。";
constexpr const char* kRunning = "レシピを実行しています…";
constexpr const char* kRunAnswered = "実行結果を開けます。";
constexpr const char* kRunRefused =
    "実行内容またはアクセスを確認できません。一覧と対象を確認してください。";
constexpr const char* kRunUnknown = "実行結果を確認できません。同じ内容で再試行できます。";
constexpr const char* kRunReset = "次のレシピを実行できます。";

json optionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// False without a detail, so neither the workspace nor a folder can become the target before a
// recipe has been previewed.
bool isMultiple(const std::optional<json>& detail) {
  return detail && oneOf(member(*detail, "target"), {"MULTIPLE"});
}

// Gives an empty string when there is no target or it has no kind, so callers can compare without
// testing the optional first.
std::string kindOf(const std::optional<json>& target) {
  const std::string* kind = target ? stringAt(*target, "kind") : nullptr;
  return kind ? *kind : std::string();
}

// A page cursor: null, or a text of at most 4096 scalars that is not blank.
bool cursorField(const json& reply, std::optional<std::string>& next) {
  const json* value = member(reply, "next_cursor");
  // A missing key and a null differ: null means there is no further page, while a missing key
  // makes the whole reply invalid.
  if (value == nullptr) return false;
  if (value->is_null()) {
    next.reset();
    return true;
  }
  if (!BridgeValues::text(value, 4096, false)) return false;
  next = value->get<std::string>();
  return true;
}

// Turns a malformed reply into an HTTPFailure with status 0. That is none of the statuses treated
// as a refusal, so in failPage a bad reply leaves the earlier rows standing, while a 403 would
// empty them.
void requireReply(bool condition) {
  if (!condition) throw HTTPFailure(0);
}

}  // namespace

RecipeCoordinator::RecipeCoordinator(Executor& executor, std::string workspace,
                                     std::unique_ptr<RecipePaletteHost> host, Call call)
    : workspace_(std::move(workspace)),
      host_(std::move(host)),
      call_(std::move(call)),
      scope_(executor) {}

RecipeCoordinator::~RecipeCoordinator() = default;

// Tests alive_ first, so the host is no longer asked once invalidate() has run.
bool RecipeCoordinator::current() const {
  return alive_ && host_->authorized();
}

// Gate for commands that change the list, detail, target or model. Besides being current and
// visible, the palette must have no run session, no save under way or awaiting retry, no unread
// saved state and no open editor. The paths that continue such work, like retrying a save, must
// test their own conditions instead.
bool RecipeCoordinator::mutableNow() const {
  if (!current() || !visible_ || session_ || saveIntent_ || savedReconcile_) return false;
  return !editingProjection || !editingProjection().open;
}

// Asked after a wait. visibility_ moves on each show and hide, generation_ on each newer list,
// preview or reconcile read, so a reply that belongs to an earlier opening or was overtaken by a
// later request fails here.
bool RecipeCoordinator::freshList(std::int64_t visibility, std::int64_t ticket) const {
  return current() && visible_ && visibility_ == visibility && generation_ == ticket;
}

// Tells the host that something changed without building a snapshot. It does nothing while
// observed_ is false or once the palette is no longer current, so it may be called from any late
// path.
void RecipeCoordinator::publish() {
  if (current() && observed_) host_->paletteChanged();
}

// Without an editing projection there is no editor to open, so both flags are forced to false
// whatever the service granted. The stored item stays as it was; only the copy is altered.
json RecipeCoordinator::editorCapabilities(const json& item) const {
  if (editingProjection) return item;
  json copy = item;
  copy["canEdit"] = false;
  copy["canCopy"] = false;
  return copy;
}

json RecipeCoordinator::mineTarget() const {
  return json{{"kind", "MINE"}, {"ids", json::array()}, {"label", kMineLabel}};
}

// Needs contextFolderTarget_ to hold a value; each caller tests that first.
json RecipeCoordinator::folderTarget() const {
  return json{{"kind", "FOLDER"},
              {"ids", json::array({contextFolderTarget_->at("id")})},
              {"label", contextFolderTarget_->at("label")}};
}

// A recipe for several notes accepts whichever target is selected. Any other recipe needs a picked
// note, so a WORKSPACE selection does not make it ready, but a MEETINGS one does.
bool RecipeCoordinator::targetReady() const {
  return selectedTarget_ && (isMultiple(detail_) || kindOf(selectedTarget_) == "MEETINGS");
}

// Also decides the snapshot's canRun flag, so the button and the check in the run command follow
// the same rule. The chosen model must still be in the list and marked available.
bool RecipeCoordinator::canRun() const {
  if (!mutableNow() || loading_ || targetLoading_ || !detail_ || !targetReady()) return false;
  for (const json& entry : models_) {
    if (entry.value("id", "") == model_ && entry.value("available", false)) return true;
  }
  return false;
}

json RecipeCoordinator::snapshot() const {
  const bool active = current() && visible_;
  // Read once here, so the draft inventory and the open flag in one snapshot come from the same
  // projection.
  const std::optional<EditingProjection> projection =
      editingProjection ? std::optional(editingProjection()) : std::nullopt;
  json items = json::array();
  for (const json& item : items_) items.push_back(editorCapabilities(item));
  json saveOperation = nullptr;
  if (saveIntent_) {
    saveOperation =
        json{{"itemId", saveIntent_->id},
             {"desired", saveIntent_->desired},
             {"phase", saveIntent_->phase == SaveIntent::Phase::saving ? "SAVING" : "RETRY"}};
  }
  // The picker has its own revision because its pages change independently of the recipe list.
  // Paging is closed while it loads, and canNext uses the same history bound as targetPage().
  const json picker{{"revision", pickerRevision_},
                    {"query", targetQuery_},
                    {"loading", targetLoading_},
                    {"status", targetStatus_},
                    {"items", targetItems_},
                    {"canPrevious", !targetLoading_ && !targetHistory_.empty()},
                    {"canNext", !targetLoading_ && targetNext_.has_value() &&
                                    targetHistory_.size() < kRememberedPages}};
  // The editor's unavailability text shows only while status_ is empty, so a newer message covers
  // it without erasing it. canNext must agree with page(): with 48 remembered cursors it can be
  // true, with 49 it is false.
  return json{
      {"schemaVersion", 2},
      {"epoch", epoch_},
      {"revision", revision_},
      {"targetRevision", targetRevision_},
      {"active", active},
      {"loading", loading_},
      {"loadFailed", loadFailed_},
      {"saveAvailable", saveAvailable_},
      {"status", status_.empty() ? editorUnavailableStatus_ : status_},
      {"tab", wireName(tab_)},
      {"query", query_},
      {"scenario", wireName(scenario_)},
      {"items", std::move(items)},
      {"canPrevious", !loading_ && !history_.empty()},
      {"canNext", !loading_ && next_.has_value() && history_.size() < kRememberedPages},
      {"detail", detail_ ? editorCapabilities(*detail_) : json(nullptr)},
      {"saveOperation", std::move(saveOperation)},
      {"selectedTarget", selectedTarget_ ? *selectedTarget_ : json(nullptr)},
      {"contextFolderTarget", contextFolderTarget_ ? *contextFolderTarget_ : json(nullptr)},
      {"contextMine", contextMine_},
      {"targetPicker", picker},
      {"models", models_},
      {"selectedModelId", model_},
      {"run", session_ ? json{{"phase", RecipeSession::phaseText(session_->phase)},
                              {"ticket", session_->ticket}}
                       : json{{"phase", "IDLE"}, {"ticket", nullptr}}},
      {"lastResultTicket", lastResult_ ? json(lastResult_->ticket) : json(nullptr)},
      {"canCreate", projection.has_value() && mutableNow() && !loading_ && createAvailable_},
      {"draftInventory", projection ? projection->inventory : json::array()},
      {"editorOpen", projection ? projection->open : false},
      // Named as the screen's wire names it.
      {"canResetRun", canResetRun()},
      {"canRun", canRun()},
  };
}

void RecipeCoordinator::handle(const RecipeCommand& command) {
  if (!current() || !visible_) return;
  // The epoch rises with each show(), so a command sent from a page of an earlier opening is
  // ignored. The generic lambda makes this a compile-time rule: each command type needs a
  // recipeEpoch field and an act() overload.
  if (std::visit([](const auto& each) { return each.recipeEpoch; }, command) != epoch_) return;
  std::visit([this](const auto& each) { act(each); }, command);
}

// The detail must match in both id and revision. If revision 5 is shown, a command naming the same
// recipe at revision 4 is refused.
bool RecipeCoordinator::sameRecipe(const std::string& id, std::int64_t itemRevision) const {
  const json* shownID = detail_ ? member(*detail_, "id") : nullptr;
  const json* shownRevision = detail_ ? member(*detail_, "revision") : nullptr;
  return shownID != nullptr && shownRevision != nullptr && *shownID == json(id) &&
         *shownRevision == json(itemRevision);
}

void RecipeCoordinator::act(const LoadRecipesPayload& command) {
  // A save whose outcome is unknown would otherwise hold the screen until
  // the identical save is repeated: reloading gives it up (the service
  // state is read back by the load).
  if (saveIntent_ && saveIntent_->phase == SaveIntent::Phase::retry) saveIntent_.reset();
  if (!mutableNow()) return;
  const std::optional<RecipeTab> tab = recipeTabFromWire(command.tab);
  const std::optional<RecipeScenarioFilter> scenario =
      recipeScenarioFilterFromWire(command.scenario);
  // A tab or scenario name that cannot be read drops the command; the current list stays
  // untouched.
  if (!tab || !scenario) return;
  load(*tab, command.query, *scenario);
}

void RecipeCoordinator::act(const PageRecipesPayload& command) {
  // revision_ rises when a page is requested and again when it lands, so a second click made on
  // the old snapshot cannot skip a page.
  if (!mutableNow() || loading_ || command.revision != revision_) return;
  page(command.direction);
}

void RecipeCoordinator::act(const PreviewRecipePayload& command) {
  if (!mutableNow() || loading_ || command.revision != revision_) return;
  for (const json& entry : items_) {
    // Only a row that is on the current page at this exact revision can be previewed. Anything
    // else falls out of the loop without effect.
    if (entry.at("id") == json(command.id) && entry.at("revision") == json(command.itemRevision)) {
      preview(entry, {});
      return;
    }
  }
}

void RecipeCoordinator::act(const SetRecipeSavedPayload& command) {
  // mutableNow() is not used here because it is false while saveIntent_ exists, and repeating a
  // save in its retry phase has to come through this command. save() then decides whether the
  // repeat is allowed.
  if (session_ || loading_ || command.revision != revision_ ||
      !sameRecipe(command.id, command.itemRevision) || !saveAvailable_)
    return;
  save(command.saved);
}

void RecipeCoordinator::act(const SearchRecipeTargetsPayload& command) {
  // When the palette was opened for the user's own notes, the target is fixed by that context and
  // the picker's commands are refused.
  if (!mutableNow() || contextMine_) return;
  targets(command.query);
}

void RecipeCoordinator::act(const PageRecipeTargetsPayload& command) {
  if (!mutableNow() || contextMine_ || targetLoading_) return;
  if (command.revision != pickerRevision_) return;
  targetPage(command.direction);
}

void RecipeCoordinator::act(const SelectRecipeTargetPayload& command) {
  if (!mutableNow() || contextMine_ || targetLoading_) return;
  // The row's id is only meaningful against the picker page it was read from, so a selection made
  // on an earlier picker revision is dropped.
  if (command.targetPickerRevision != pickerRevision_) return;
  selectTarget(command);
}

void RecipeCoordinator::act(const SelectRecipeModelPayload& command) {
  if (!mutableNow()) return;
  for (const json& entry : models_) {
    if (entry.value("id", "") == command.modelId && entry.value("available", false)) {
      model_ = command.modelId;
      publish();
      return;
    }
  }
}

void RecipeCoordinator::act(const RunRecipePayload& command) {
  if (!canRun() || command.revision != revision_ || !sameRecipe(command.id, command.itemRevision))
    return;
  // The target has its own counter. If the user saw target revision 7 and the context has since
  // moved it to 8, the run is ignored instead of going out against notes the user did not confirm.
  if (command.targetRevision != targetRevision_ || command.modelId != model_) return;
  beginRun();
}

void RecipeCoordinator::act(const RetryRecipeRunPayload& command) {
  // Sends the existing session again with its unchanged intent. canRun() cannot be asked, since it
  // is false for as long as a session exists.
  if (session_ && session_->phase == RecipeSession::Phase::retry &&
      session_->ticket == command.ticket)
    submit(session_);
}

void RecipeCoordinator::act(const OpenRecipeResultPayload& command) {
  if (std::shared_ptr<ChatCoordinator> chat = result(command.ticket); chat && observed_)
    host_->presentResult(command.ticket, std::move(chat));
}

void RecipeCoordinator::act(const ResetRecipeRunPayload& command) {
  resetRun(command.ticket);
}

// Finds a chat by ticket in the live session or in the last finished run, so an answered run can
// still be opened after it was reset. Null means the ticket belongs to neither, or the palette is
// hidden or not current.
std::shared_ptr<ChatCoordinator> RecipeCoordinator::result(const std::string& ticket) const {
  if (!current() || !visible_) return nullptr;
  if (session_ && session_->phase == RecipeSession::Phase::result && session_->ticket == ticket)
    return session_->chat;
  if (lastResult_ && lastResult_->ticket == ticket) return lastResult_->chat;
  return nullptr;
}

bool RecipeCoordinator::canResetRun() const {
  if (!current() || !visible_ || !session_) return false;
  // A run whose outcome stays unknown would hold the screen until the same
  // run is retried: it may be given up as well.
  if (session_->phase == RecipeSession::Phase::retry) return true;
  return session_->phase == RecipeSession::Phase::result && session_->chat->canLeaveForRecipe();
}

void RecipeCoordinator::resetRun(const std::string& ticket) {
  if (!canResetRun() || session_->ticket != ticket) return;
  // A run given up in the retry phase has no result to keep, so its chat is closed. An answered
  // one moves to lastResult_ instead, and the chat that stood there before is closed because only
  // one past result is held.
  if (session_->phase == RecipeSession::Phase::retry) {
    session_->chat->close();
    session_.reset();
    status_.clear();
  } else {
    if (lastResult_) lastResult_->chat->close();
    lastResult_ = std::move(session_);
    status_ = kRunReset;
  }
  publish();
}

void RecipeCoordinator::loadModels() {
  // Called from show() and from each load(). A filled list is not read again, while a failed read
  // leaves it empty and so gets another try at the next load.
  if (!models_.empty() || modelsLoading_) return;
  modelsLoading_ = true;
  scope_.spawn(runModels(visibility_));
}

Task<void> RecipeCoordinator::runModels(std::int64_t visibility) {
  json reply;
  bool failed = false;
  try {
    reply = co_await call_("/v1/ai/summary-models", "GET", std::nullopt, std::nullopt, {});
  } catch (...) {
    failed = true;
  }
  // The flag is left alone here: hide() has already cleared it, and by now it may belong to the
  // read of a newer opening.
  if (visibility_ != visibility) co_return;
  modelsLoading_ = false;
  if (!current() || !visible_) co_return;
  const recipe_run::Models read = failed
                                      ? recipe_run::Models{recipe_run::Models::Outcome::malformed}
                                      : recipe_run::models(reply);
  // This outcome leaves the earlier models, the chosen model and the status as they are.
  if (read.outcome == recipe_run::Models::Outcome::ignored) co_return;
  if (read.outcome == recipe_run::Models::Outcome::malformed) {
    status_ = kModelsFailed;
  } else {
    models_ = read.entries;
    // A model the new list no longer offers may not stay chosen.
    if (!std::any_of(models_.begin(), models_.end(), [this](const json& m) {
          return m.at("id") == model_ && m.at("available").get<bool>();
        }))
      model_.clear();
  }
  publish();
}

void RecipeCoordinator::beginRun() {
  if (!detail_ || !selectedTarget_) return;
  std::optional<RecipeRunIntent> intent;
  // The intent is built and checked before anything is torn down, so a refusal at this step leaves
  // the previous result available.
  try {
    const std::string* id = stringAt(*detail_, "id");
    const std::optional<std::int64_t> revision =
        integer(member(*detail_, "revision"), 1, kMaxSafeInteger);
    if (id == nullptr || !revision) throw HTTPFailure(0);
    intent = recipe_run::intent(workspace_, recipe_run::scopeOf(*selectedTarget_), *id, *revision,
                                model_);
  } catch (...) {
    status_ = kRunRefusedLocally;
    publish();
    return;
  }
  // Starting a new run ends the access to the last result: its chat is closed and its ticket no
  // longer resolves in result().
  if (lastResult_) {
    lastResult_->chat->close();
    lastResult_.reset();
  }
  // The chat is shared with the host and may outlive this coordinator. The callbacks test the weak
  // pointer before they touch any member through this, and that order must stay.
  const WeakPtr<RecipeCoordinator> palette = weakFactory_.weakPtr();
  std::shared_ptr<ChatCoordinator> chat =
      host_->makeChat(intent->scope, [this, palette] { return palette && current(); });
  if (!chat) {
    status_ = kRunRefusedLocally;
    publish();
    return;
  }
  // The palette shows the run's progress, not the chat's state: it is told
  // of each change without a snapshot being built for it.
  ChatCoordinatorHooks hooks;
  hooks.onSessionChange = [this, palette] {
    if (palette) publish();
  };
  chat->setHooks(std::move(hooks));
  // Raised only once the host has supplied a chat, so attempts refused above use up no number.
  intent->ticket = ++runs_;
  auto session = std::make_shared<RecipeSession>(crypto::UUID::random().lowercaseString(),
                                                 std::move(*intent), std::move(chat));
  session_ = session;
  submit(session);
}

void RecipeCoordinator::submit(const std::shared_ptr<RecipeSession>& session) {
  // Shared by the first attempt and the retry. The identity test keeps a session that was reset or
  // replaced from being sent.
  if (!current() || !visible_ || session_ != session) return;
  session->phase = RecipeSession::Phase::submitting;
  status_ = kRunning;
  publish();
  runTask_ = scope_.spawn(runSubmission(session, visibility_));
}

Task<void> RecipeCoordinator::runSubmission(std::weak_ptr<RecipeSession> weakSession,
                                            std::int64_t visibility) {
  // The task is handed a weak reference, so a session dropped before the coroutine starts is not
  // submitted. From here on the strong one keeps the session and its chat alive across the wait.
  std::shared_ptr<RecipeSession> session = weakSession.lock();
  if (!session) co_return;
  std::optional<RecipeReceipt> receipt;
  std::exception_ptr error;
  try {
    // Checked before sending, because the palette may have been hidden between the spawn and this
    // point. The throw joins the error path below, which settles the session's phase.
    if (!current() || !visible_ || visibility_ != visibility)
      throw SessionFailure(SessionFailure::Kind::ended);
    receipt =
        co_await session->chat->submitRecipe(session->intent, models_.get<std::vector<json>>());
  } catch (...) {
    error = std::current_exception();
  }
  // Visibility is left out of this test on purpose of the outcome: a run answered while the
  // palette is hidden is still recorded and can be opened later by its ticket.
  if (!current() || session_ != session) co_return;
  if (receipt) {
    session->receipt = std::move(receipt);
    session->phase = RecipeSession::Phase::result;
    status_ = kRunAnswered;
    publish();
    // The result opens by itself only in the same opening of the palette that started the run. The
    // session is compared again because publish() calls out to the host, which may have changed
    // it.
    if (visible_ && visibility_ == visibility && observed_ && session_ == session)
      host_->presentResult(session->ticket, session->chat);
    co_return;
  }
  log::caught(log::Domain::recipes, "a recipe run was not answered", error);
  const std::optional<std::int64_t> status = HTTPFailure::statusOf(error);
  // These statuses count as a definite refusal: the session is closed and the list, detail and
  // target are dropped as out of date. Anything else, such as a 500 or a lost connection, leaves
  // the outcome open, so the session is kept for an identical retry.
  if (status == 403 || status == 404 || status == 409 || status == 410 || status == 422) {
    session->chat->close();
    session_.reset();
    clearDetail();
    items_ = json::array();
    // clearDetail() removes only FOLDER and MINE targets; a picked note or the workspace has to be
    // cleared here.
    selectedTarget_.reset();
    ++targetRevision_;
    ++revision_;
    status_ = kRunRefused;
  } else {
    session->phase = RecipeSession::Phase::retry;
    status_ = kRunUnknown;
  }
  publish();
}

void RecipeCoordinator::selectTarget(const SelectRecipeTargetPayload& command) {
  const std::string& kind = command.kind;
  if (kind == "WORKSPACE") {
    if (!isMultiple(detail_)) return;
    selectedTarget_ =
        json{{"kind", "WORKSPACE"}, {"ids", json::array()}, {"label", kWorkspaceLabel}};
  } else if (kind == "FOLDER") {
    // The named folder must be the one the palette was opened with. A page cannot choose another
    // folder by sending its id.
    if (!isMultiple(detail_) || !contextFolderTarget_ ||
        contextFolderTarget_->at("id") != json(command.id.value_or(""))) {
      return;
    }
    selectedTarget_ = folderTarget();
  } else {
    // Any other kind is looked up as a note on the current picker page. The label comes from that
    // row, not from the command, and an id that is not on the page changes nothing.
    const json* chosen = nullptr;
    for (const json& entry : targetItems_) {
      if (entry.at("id") == json(command.id.value_or(""))) {
        chosen = &entry;
        break;
      }
    }
    if (chosen == nullptr) return;
    selectedTarget_ = json{{"kind", "MEETINGS"},
                           {"ids", json::array({chosen->at("id")})},
                           {"label", chosen->at("label")}};
  }
  ++targetRevision_;
  publish();
}

// Opens a new visibility and epoch, then picks up what the last one left. A save that still needs
// reading back goes first, a pending run or save is shown as it stands, and otherwise the list is
// loaded afresh.
void RecipeCoordinator::show() {
  if (!current()) return;
  visible_ = true;
  // Creation stays off until a list reply of this opening grants it again.
  createAvailable_ = false;
  ++visibility_;
  ++epoch_;
  if (savedReconcile_) {
    const SavedReconcile pending = *savedReconcile_;
    reconcileSaved(pending.id, pending.revision);
  } else if (session_ || saveIntent_) {
    if (observed_) host_->paletteChanged();
  } else {
    load(tab_, query_, scenario_);
  }
  loadModels();
  // Target rows left from an earlier opening are reused; only an empty picker starts a first
  // search.
  if (!contextMine_ && targetItems_.empty()) {
    targetHistory_.clear();
    targetCursor_.reset();
    targetNext_.reset();
    requestTargets(std::nullopt, std::nullopt);
  }
}

// Raises the counters so that replies already on their way are ignored, then cancels the list and
// target reads. A save or a run is not cancelled, as its outcome must still be recorded. The epoch
// stays until the next show().
void RecipeCoordinator::hide() {
  visible_ = false;
  ++visibility_;
  ++generation_;
  ++targetGeneration_;
  task_.cancel();
  targetTask_.cancel();
  // The reads that would have cleared these flags now return early, so they are cleared here; left
  // set, they would block paging, previews and the model read in the next opening.
  loading_ = false;
  targetLoading_ = false;
  modelsLoading_ = false;
}

void RecipeCoordinator::invalidate() {
  // Comes first so that current() is already false: a session hook called while the chats are
  // closing then publishes nothing.
  alive_ = false;
  visible_ = false;
  scope_.cancelAll();
  modelsLoading_ = false;
  if (session_) session_->chat->close();
  if (lastResult_) lastResult_->chat->close();
  session_.reset();
  lastResult_.reset();
  clearDetail();
  items_ = json::array();
  saveIntent_.reset();
  savedReconcile_.reset();
  observed_ = false;
}

void RecipeCoordinator::setContextTarget(const std::optional<ContextFolder>& context, bool mine) {
  // The target must not change under a run or a save that is pending, so the new context is
  // ignored until then.
  if (!current() || session_ || saveIntent_) return;
  // A folder wins over the own-notes flag when both are given.
  contextMine_ = mine && !context;
  contextFolderTarget_.reset();
  if (context) contextFolderTarget_ = json{{"id", context->id}, {"label", context->label}};
  if (contextMine_) {
    selectedTarget_ = isMultiple(detail_) ? std::optional(mineTarget()) : std::nullopt;
  } else if (contextFolderTarget_ && isMultiple(detail_)) {
    // An explicit context replaces even a note the user had picked, whereas adoptDetail() fills in
    // the folder only when nothing is selected.
    selectedTarget_ = folderTarget();
  } else if (kindOf(selectedTarget_) == "FOLDER" || kindOf(selectedTarget_) == "MINE") {
    selectedTarget_.reset();
  }
  ++targetRevision_;
  if (visible_ && observed_) host_->paletteChanged();
}

void RecipeCoordinator::clearDetail() {
  detail_.reset();
  // FOLDER and MINE targets exist only together with a detail, so they go with it. A picked note
  // stays, which lets the user preview another recipe for the same note. The target revision moves
  // only when a target was really removed.
  const std::string kind = kindOf(selectedTarget_);
  if (kind == "FOLDER" || kind == "MINE") {
    selectedTarget_.reset();
    ++targetRevision_;
  }
}

void RecipeCoordinator::adoptDetail(json detail) {
  detail_ = std::move(detail);
  if (contextMine_ && isMultiple(detail_)) {
    selectedTarget_ = mineTarget();
    ++targetRevision_;
  } else if (isMultiple(detail_) && !selectedTarget_ && contextFolderTarget_) {
    selectedTarget_ = folderTarget();
    ++targetRevision_;
  }
}

void RecipeCoordinator::noteSavedVersion(const std::string& id, const json& reply) {
  const std::optional<std::int64_t> version =
      integer(member(reply, "saved_version"), 0, kMaxSafeInteger);
  if (version) {
    savedVersions_[id] = *version;
  } else {
    // Without a usable version the entry is removed, and save() then refuses to start, since it
    // would have no expected_version to send.
    savedVersions_.erase(id);
  }
}

// Reads with the edit capability and falls back once if the service answers 400. Other failures
// pass straight to the caller.
Task<json> RecipeCoordinator::editorNegotiatedRead(std::string path, QueryItems query) {
  const std::int64_t visibility = visibility_;
  const std::int64_t generation = generation_;
  std::exception_ptr refused;
  try {
    co_return co_await call_(path, "GET", std::nullopt, std::nullopt, query);
  } catch (const HTTPFailure& failure) {
    if (failure.status() != 400) throw;
    // The second request is made after the handler because C++ does not allow co_await inside a
    // catch block.
    refused = std::current_exception();
  }
  // A service that does not know the capability answers 400: read once more
  // without it, and offer no editing from what it returns.
  if (!current() || !visible_ || visibility_ != visibility || generation_ != generation) {
    throw HTTPFailure(0);
  }
  std::erase_if(query, [](const auto& item) { return item.first == "edit_capability"; });
  json reply = co_await call_(path, "GET", std::nullopt, std::nullopt, query);
  if (reply.is_object()) {
    reply.erase("can_create");
    reply.erase("can_copy");
    reply["can_edit"] = false;
    // Rows are adjusted only if all of them are objects, as erasing a key from another JSON type
    // throws. A malformed list passes through unchanged and is refused by the caller's validation.
    json* items = reply.contains("items") ? &reply["items"] : nullptr;
    if (items != nullptr && items->is_array() &&
        std::all_of(items->begin(), items->end(), [](const json& i) { return i.is_object(); })) {
      for (json& item : *items) {
        item.erase("can_copy");
        item["can_edit"] = false;
      }
    }
  }
  co_return reply;
}

// Starts again from the first page and drops the detail. The completion text becomes the status
// once the page has landed.
void RecipeCoordinator::load(RecipeTab tab, const std::string& query, RecipeScenarioFilter scenario,
                             std::string completion) {
  // Reloading the same list keeps its rows visible while it loads. With a different tab, query or
  // scenario they would stand under the wrong filter, so they are emptied at once.
  if (tab != tab_ || query != query_ || scenario != scenario_) items_ = json::array();
  tab_ = tab;
  query_ = query;
  scenario_ = scenario;
  history_.clear();
  cursor_.reset();
  next_.reset();
  clearDetail();
  requestPage(std::nullopt, std::nullopt, std::move(completion));
  loadModels();
}

// Reads one page; no cursor means the first. Unlike load() it leaves the detail and the history
// alone, which reconciling a save and closing the editor rely on. The direction is only carried
// along, so that landPage() can move the history once the page has arrived.
void RecipeCoordinator::requestPage(std::optional<std::string> cursor,
                                    std::optional<std::string> direction, std::string completion) {
  const std::int64_t ticket = ++generation_;
  task_.cancel();
  loading_ = true;
  loadFailed_ = false;
  status_.clear();
  // Invalidates commands built on the previous snapshot from the moment the request starts.
  ++revision_;
  publish();
  QueryItems query = {{"workspace_id", workspace_},
                      {"kind", "RECIPE"},
                      {"tab", std::string(wireName(tab_))},
                      {"query", query_},
                      {"limit", "20"},
                      {"saved_capability", "1"},
                      {"edit_capability", "1"}};
  if (scenario_ != RecipeScenarioFilter::all)
    query.emplace_back("scenario", std::string(wireName(scenario_)));
  if (cursor) query.emplace_back("cursor", *cursor);
  task_ = scope_.spawn(runPage(std::move(cursor), std::move(direction), std::move(completion),
                               visibility_, ticket, std::move(query)));
}

Task<void> RecipeCoordinator::runPage(std::optional<std::string> cursor,
                                      std::optional<std::string> direction, std::string completion,
                                      std::int64_t visibility, std::int64_t ticket,
                                      QueryItems query) {
  json reply;
  std::exception_ptr error;
  try {
    reply = co_await editorNegotiatedRead("/v1/templates-recipes", std::move(query));
  } catch (...) {
    error = std::current_exception();
  }
  if (!freshList(visibility, ticket)) co_return;
  if (!error) {
    try {
      // landPage() throws on a malformed reply, so an unreadable page ends in failPage() just as a
      // failed request does.
      landPage(reply, cursor, direction, completion);
      co_return;
    } catch (...) {
      error = std::current_exception();
    }
  }
  failPage(error);
}

void RecipeCoordinator::landPage(const json& reply, const std::optional<std::string>& cursor,
                                 const std::optional<std::string>& direction,
                                 const std::string& completion) {
  requireReply(reply.is_object() && !reply.empty());
  const json* items = member(reply, "items");
  requireReply(items != nullptr && items->is_array() && items->size() <= kPageSize);
  requireReply(BridgeValues::boolean(member(reply, "saved_available")));
  std::optional<std::string> next;
  requireReply(cursorField(reply, next));
  // Everything is gathered in locals first. If the tenth row is invalid, the exception leaves the
  // current rows, cursors and saved versions as they were.
  json landed = json::array();
  std::map<std::string, std::int64_t> versions;
  std::set<std::string> seen;
  for (const json& item : *items) {
    requireReply(item.is_object());
    json parsed = RecipeListItem::parsed(item);
    const std::string id = parsed.at("id").get<std::string>();
    // A repeated id refuses the whole page, since commands find a row by its id.
    requireReply(seen.insert(id).second);
    // List rows do not carry the prompt; it is kept only in the detail that a preview reads.
    parsed.erase("prompt");
    landed.push_back(std::move(parsed));
    versions[id] = *integer(member(item, "saved_version"), 0, kMaxSafeInteger);
  }
  // The stack holds the cursors of the pages before this one. From page 1 (no cursor) to page 2
  // (cursor A) it becomes [none], and on page 3 (cursor B) it is [none, A]. Going back from there
  // requests A and pops it, leaving [none]. The push must precede the assignment to cursor_.
  if (direction == "NEXT") history_.push_back(cursor_);
  if (direction == "PREVIOUS" && !history_.empty()) history_.pop_back();
  cursor_ = cursor;
  next_ = std::move(next);
  items_ = std::move(landed);
  // Merged into the known versions, so a recipe seen on an earlier page keeps its entry.
  for (const auto& [id, version] : versions) savedVersions_[id] = version;
  saveAvailable_ = reply.at("saved_available").get<bool>();
  const json* canCreate = member(reply, "can_create");
  createAvailable_ = canCreate != nullptr && canCreate->is_boolean() && canCreate->get<bool>();
  loading_ = false;
  loadFailed_ = false;
  status_ = completion;
  ++revision_;
  publish();
}

void RecipeCoordinator::failPage(std::exception_ptr error) {
  log::caught(log::Domain::recipes, "a page of the recipe list was not read", error);
  loading_ = false;
  loadFailed_ = true;
  const std::optional<std::int64_t> status = HTTPFailure::statusOf(error);
  // These answers mean the list may no longer be shown, so rows, paging and saved versions go.
  // After other failures, such as a 500, the old rows remain beside the error message.
  if (status == 401 || status == 403 || status == 404 || status == 410) {
    items_ = json::array();
    history_.clear();
    // A folder or own-notes target belongs to a detail: the published state
    // may not keep one without the other.
    clearDetail();
    next_.reset();
    savedVersions_.clear();
  }
  status_ = kListFailed;
  ++revision_;
  publish();
}

void RecipeCoordinator::page(std::string_view direction) {
  if (direction == "NEXT") {
    // Equivalent to size < kRememberedPages, the bound that snapshot() uses for canNext.
    if (history_.size() <= kRememberedPages - 1 && next_) {
      requestPage(next_, std::string("NEXT"), std::string());
    }
  } else if (direction == "PREVIOUS" && !history_.empty()) {
    requestPage(history_.back(), std::string("PREVIOUS"), std::string());
  }
}

void RecipeCoordinator::targets(const std::string& query) {
  targetQuery_ = query;
  targetHistory_.clear();
  targetCursor_.reset();
  targetNext_.reset();
  requestTargets(std::nullopt, std::nullopt);
}

void RecipeCoordinator::requestTargets(std::optional<std::string> cursor,
                                       std::optional<std::string> direction) {
  // Targets have their own ticket, so searching notes and loading recipes do not cancel each
  // other.
  const std::int64_t ticket = ++targetGeneration_;
  targetTask_.cancel();
  targetLoading_ = true;
  targetStatus_.clear();
  ++pickerRevision_;
  publish();
  json body{{"workspace_id", workspace_},
            {"query", targetQuery_},
            {"kinds", json::array({"MEETING"})},
            {"cursor", optionalText(cursor)},
            {"limit", 20}};
  targetTask_ = scope_.spawn(
      runTargets(std::move(cursor), std::move(direction), visibility_, ticket, std::move(body)));
}

Task<void> RecipeCoordinator::runTargets(std::optional<std::string> cursor,
                                         std::optional<std::string> direction,
                                         std::int64_t visibility, std::int64_t ticket, json body) {
  json reply;
  bool failed = false;
  try {
    reply = co_await call_("/v1/palette/query", "POST", std::move(body), std::nullopt, {});
  } catch (...) {
    failed = true;
  }
  // Only the latest search of the present opening may land. Returning here leaves targetLoading_
  // to the newer request or to hide().
  if (!current() || !visible_ || targetGeneration_ != ticket || visibility_ != visibility) {
    co_return;
  }
  json matches = json::array();
  std::optional<std::string> next;
  if (!failed) {
    // failed gathers each check in turn. Its short-circuit order matters: items is read only after
    // it is known to be an array, and an id only after it passed as a UUID.
    const json* items = member(reply, "items");
    failed = !reply.is_object() || reply.empty() || items == nullptr || !items->is_array() ||
             items->size() > kPageSize || !cursorField(reply, next);
    std::set<std::string> seen;
    for (std::size_t i = 0; !failed && i < items->size(); ++i) {
      const json& match = (*items)[i];
      failed = !match.is_object() || !oneOf(member(match, "kind"), {"MEETING"}) ||
               !BridgeValues::uuid(member(match, "id")) ||
               !BridgeValues::text(member(match, "label"), 500, false) ||
               !seen.insert(match.at("id").get<std::string>()).second;
      if (!failed) matches.push_back(json{{"id", match.at("id")}, {"label", match.at("label")}});
    }
  }
  targetLoading_ = false;
  // A failed search keeps the earlier rows, cursors and history; only the status changes. The
  // picker revision rises either way, so selections have to be made on the newly published state.
  if (failed) {
    targetStatus_ = kTargetsFailed;
  } else {
    if (direction == "NEXT") targetHistory_.push_back(targetCursor_);
    if (direction == "PREVIOUS" && !targetHistory_.empty()) targetHistory_.pop_back();
    targetCursor_ = cursor;
    targetNext_ = std::move(next);
    targetItems_ = std::move(matches);
    targetStatus_.clear();
  }
  ++pickerRevision_;
  publish();
}

void RecipeCoordinator::targetPage(std::string_view direction) {
  if (direction == "NEXT") {
    if (targetHistory_.size() <= kRememberedPages - 1 && targetNext_) {
      requestTargets(targetNext_, std::string("NEXT"));
    }
  } else if (direction == "PREVIOUS" && !targetHistory_.empty()) {
    requestTargets(targetHistory_.back(), std::string("PREVIOUS"));
  }
}

void RecipeCoordinator::preview(const json& item, std::function<void(bool)> completion) {
  // Shares the ticket with list reads, so a preview overtakes a page still loading, and a later
  // page overtakes the preview.
  const std::int64_t ticket = ++generation_;
  const std::string id = item.at("id").get<std::string>();
  const std::int64_t revision = item.at("revision").get<std::int64_t>();
  loading_ = true;
  clearDetail();
  ++revision_;
  publish();
  task_ = scope_.spawn(runPreview(id, revision, visibility_, ticket, std::move(completion)));
}

Task<void> RecipeCoordinator::runPreview(std::string id, std::int64_t revision,
                                         std::int64_t visibility, std::int64_t ticket,
                                         std::function<void(bool)> completion) {
  const auto finish = [&](bool adopted) {
    if (completion) completion(adopted);
  };
  json reply;
  bool failed = false;
  try {
    reply = co_await editorNegotiatedRead("/v1/templates-recipes/" + id,
                                          {{"workspace_id", workspace_}, {"edit_capability", "1"}});
  } catch (...) {
    failed = true;
  }
  // An overtaken preview still answers its completion with false, so the caller is not left
  // waiting.
  if (!freshList(visibility, ticket)) {
    finish(false);
    co_return;
  }
  json parsed;
  if (!failed) {
    try {
      parsed = RecipeListItem::parsed(reply);
      // Another revision than the list showed counts as a conflict.
      failed = parsed.at("id") != id || parsed.at("revision") != revision;
    } catch (const HTTPFailure&) {
      failed = true;
    }
  }
  loading_ = false;
  if (failed) {
    status_ = kPreviewFailed;
    ++revision_;
    publish();
    finish(false);
    co_return;
  }
  adoptDetail(parsed);
  noteSavedVersion(id, reply);
  const std::string kind = kindOf(selectedTarget_);
  // A recipe for a single note cannot use the workspace or a folder. Such a target is dropped and
  // the user is asked to pick a note; a note already picked stays selected.
  if (oneOf(member(parsed, "target"), {"SINGLE"}) &&
      (kind == "WORKSPACE" || kind == "FOLDER" || (!selectedTarget_ && contextFolderTarget_))) {
    selectedTarget_.reset();
    ++targetRevision_;
    status_ = kSingleNoteOnly;
  } else {
    status_.clear();
  }
  ++revision_;
  publish();
  finish(true);
}

void RecipeCoordinator::save(bool desired) {
  if (!detail_) return;
  const std::string* id = stringAt(*detail_, "id");
  const std::optional<std::int64_t> revision =
      integer(member(*detail_, "revision"), 1, kMaxSafeInteger);
  if (id == nullptr || !revision) return;
  if (saveIntent_) {
    // Only the identical save may go again, with the same body and key.
    if (saveIntent_->phase != SaveIntent::Phase::retry || saveIntent_->id != *id ||
        saveIntent_->desired != desired) {
      return;
    }
  } else {
    // A new save needs the version last read from the service, which goes out as expected_version.
    // If none is known, nothing is sent.
    const auto version = savedVersions_.find(*id);
    if (version == savedVersions_.end()) return;
    // Body and key are fixed when the intent is made and reused by each retry, so a repeated
    // request carries the same key as the first.
    saveIntent_ = SaveIntent{*id, desired,
                             json{{"workspace_id", workspace_},
                                  {"saved", desired},
                                  {"expected_version", version->second}},
                             crypto::UUID::random().lowercaseString(), SaveIntent::Phase::saving};
  }
  saveIntent_->phase = SaveIntent::Phase::saving;
  publish();
  scope_.spawn(runSave(*id, saveIntent_->key, saveIntent_->body, desired, *revision));
}

Task<void> RecipeCoordinator::runSave(std::string id, std::string key, json body, bool desired,
                                      std::int64_t revision) {
  json reply;
  std::exception_ptr error;
  try {
    reply =
        co_await call_("/v1/templates-recipes/" + id + "/saved", "PUT", std::move(body), key, {});
  } catch (...) {
    error = std::current_exception();
  }
  // A save completes even while the palette is hidden: only its key counts.
  if (!current() || !saveIntent_ || saveIntent_->key != key) co_return;
  if (!error) {
    const json* itemID = member(reply, "item_id");
    const json* saved = member(reply, "saved");
    // A success reply must confirm the same recipe and the desired state. One that does not
    // becomes a failure with status 0, which leads to the retry phase and not to a refusal.
    const bool valid = reply.is_object() && itemID != nullptr && *itemID == id &&
                       BridgeValues::boolean(saved) && saved->get<bool>() == desired &&
                       integer(member(reply, "version"), 1, kMaxSafeInteger).has_value();
    if (!valid) error = std::make_exception_ptr(HTTPFailure(0));
  }
  if (!error) {
    saveIntent_.reset();
    // Set before the visibility test so that it outlives a hidden palette: show() finds it and
    // reads the recipe back. Until that is done, mutableNow() stays false.
    savedReconcile_ = SavedReconcile{id, revision};
    history_.clear();
    cursor_.reset();
    next_.reset();
    ++revision_;
    status_ = desired ? "マイレシピに保存しました。" : "マイレシピから外しました。";
    if (visible_) {
      reconcileSaved(id, revision);
    } else {
      publish();
    }
    co_return;
  }
  log::caught(log::Domain::recipes, "saving a recipe to the user's recipes failed", error);
  const std::optional<std::int64_t> status = HTTPFailure::statusOf(error);
  // A refusal drops the intent, so a fresh save needs a new preview. After any other failure it
  // stays in the retry phase, where the same save or a reload of the list can end the wait.
  if (status == 403 || status == 404 || status == 409 || status == 410 || status == 422) {
    saveIntent_.reset();
    clearDetail();
    items_ = json::array();
    status_ = kSaveRefused;
    ++revision_;
  } else {
    saveIntent_->phase = SaveIntent::Phase::retry;
    status_ = kSaveUnknown;
  }
  publish();
}

void RecipeCoordinator::reconcileSaved(const std::string& id, std::int64_t revision) {
  const std::int64_t ticket = ++generation_;
  loading_ = true;
  ++revision_;
  publish();
  // status_ is handed over now because requestPage() clears it; the message about the save can
  // thus return when the list has landed.
  task_ = scope_.spawn(runReconcile(id, revision, visibility_, ticket, status_));
}

Task<void> RecipeCoordinator::runReconcile(std::string id, std::int64_t revision,
                                           std::int64_t visibility, std::int64_t ticket,
                                           std::string keptStatus) {
  json reply;
  bool failed = false;
  try {
    reply = co_await editorNegotiatedRead("/v1/templates-recipes/" + id,
                                          {{"workspace_id", workspace_}, {"edit_capability", "1"}});
  } catch (...) {
    failed = true;
  }
  // savedReconcile_ is kept when the read was overtaken by a hide, so the next show() repeats it.
  if (!freshList(visibility, ticket)) co_return;
  json parsed;
  if (!failed) {
    try {
      parsed = RecipeListItem::parsed(reply);
      failed = parsed.at("id") != id || parsed.at("revision") != revision;
    } catch (const HTTPFailure&) {
      failed = true;
    }
  }
  // Cleared on failure as well, since mutableNow() would otherwise keep refusing commands,
  // including the reload that the message asks for.
  savedReconcile_.reset();
  if (failed) {
    clearDetail();
    items_ = json::array();
    loading_ = false;
    status_ = kReconcileFailed;
    ++revision_;
    publish();
    co_return;
  }
  adoptDetail(parsed);
  noteSavedVersion(id, reply);
  // requestPage() and not load(), which would drop the detail adopted just above. loading_ is
  // still true and stays so until the page lands.
  requestPage(std::nullopt, std::nullopt, keptStatus);
}

bool RecipeCoordinator::allowsEditor(const RecipeEditorEntry& entry) const {
  if (!editingProjection || !mutableNow() || loading_) return false;
  if (std::visit([](const auto& each) { return each.recipeEpoch; }, entry) != epoch_) return false;
  // A new recipe depends on no row, so the epoch and the service's permission are enough and no
  // list revision is compared.
  if (std::holds_alternative<NewRecipePayload>(entry)) return createAvailable_;
  if (const auto* recover = std::get_if<RecoverRecipeDraftPayload>(&entry)) {
    const EditingProjection projection = editingProjection();
    // A draft can be recovered only if the editor still lists it in its inventory at this moment.
    for (const json& item : projection.inventory) {
      const json* draft = member(item, "clientDraftId");
      if (draft != nullptr && *draft == json(recover->clientDraftId)) return true;
    }
    return false;
  }
  const auto* copied = std::get_if<CopyRecipePayload>(&entry);
  const auto* edited = std::get_if<EditRecipePayload>(&entry);
  // Only copy and edit entries may reach this point: when copied is null, edited is dereferenced
  // without a test. A further kind of entry needs its own branch above.
  const std::int64_t revision = copied ? copied->revision : edited->revision;
  const std::string& id = copied ? copied->id : edited->id;
  const std::int64_t itemRevision = copied ? copied->itemRevision : edited->itemRevision;
  if (revision != revision_) return false;
  std::vector<const json*> candidates;
  // The detail comes first, and the first match decides. If the detail denies editing, a list row
  // of the same id and revision that allows it is not consulted.
  if (detail_) candidates.push_back(&*detail_);
  for (const json& item : items_) candidates.push_back(&item);
  for (const json* candidate : candidates) {
    const json* candidateID = member(*candidate, "id");
    const json* candidateRevision = member(*candidate, "revision");
    if (candidateID != nullptr && candidateRevision != nullptr && *candidateID == json(id) &&
        *candidateRevision == json(itemRevision)) {
      const json* flag = member(*candidate, copied ? "canCopy" : "canEdit");
      return flag != nullptr && flag->is_boolean() && flag->get<bool>();
    }
  }
  return false;
}

bool RecipeCoordinator::adoptEdited(const Selection& selection,
                                    std::function<void(bool)> completion) {
  // mutableNow() would refuse here while the editor is still open. A false return means the
  // completion will not be called; after true it is told whether the edited version was adopted.
  if (!current() || !visible_ || session_ || saveIntent_) return false;
  preview(json{{"id", selection.id}, {"revision", selection.version}}, std::move(completion));
  return true;
}

void RecipeCoordinator::editorChanged(const std::string& id, bool deleted) {
  // Whatever was read before the edit is out of date, so running reads are made stale and the rows
  // and detail are dropped. loading_ is cleared by hand because the stale read no longer does it.
  ++generation_;
  task_.cancel();
  history_.clear();
  cursor_.reset();
  next_.reset();
  items_ = json::array();
  clearDetail();
  loading_ = false;
  ++revision_;
  if (deleted) savedVersions_.erase(id);
  if (!alive_) return;
  const bool editorOpen = editingProjection && editingProjection().open;
  // The list is read again only when nothing holds the screen. With the editor open the emptied
  // state is just published, and editorDidClose() does the loading.
  if (current() && visible_ && !editorOpen && !session_ && !saveIntent_) {
    load(tab_, query_, scenario_);
  } else {
    publish();
  }
}

void RecipeCoordinator::prepareEditorClose(bool keepDetail) {
  if (!current() || !visible_) return;
  if (!keepDetail) {
    clearDetail();
    ++revision_;
  }
  publish();
}

void RecipeCoordinator::editorDidClose(bool keepDetail, std::string status) {
  if (!current() || !visible_) return;
  // Loading now would clear the detail that a pending run or save refers to, so only the status
  // text is taken over.
  if (session_ || saveIntent_) {
    if (!status.empty()) editorStatus(status);
    return;
  }
  if (keepDetail) {
    // load() would clear the detail, so when it is to be kept only the page is requested.
    requestPage(std::nullopt, std::nullopt, std::move(status));
  } else {
    load(tab_, query_, scenario_, std::move(status));
  }
}

void RecipeCoordinator::editorStatus(std::string_view text) {
  if (!current() || !visible_) return;
  status_ = graphemePrefix(text, kEditorTextLimit);
  publish();
}

void RecipeCoordinator::editorUnavailable(std::string_view text) {
  // Stored even while hidden, so that the next snapshot can show it, whereas editorStatus() drops
  // its text when the palette is not visible.
  editorUnavailableStatus_ = graphemePrefix(text, kEditorTextLimit);
  if (current() && visible_) publish();
}

}  // namespace norvale
