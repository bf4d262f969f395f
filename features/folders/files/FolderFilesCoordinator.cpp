/*
 * Holds the state of a folder's files screen, decides which commands may act on it and renders it
 * as one JSON snapshot. State changes end in publish(), which raises the revision and tells an
 * observing host. A command comes back with the folder, epoch and revision it was built on, and
 * handle() drops it unless all three still match. It then passes the gates for running work and
 * open modals before it reaches a read or a write. A write with an unknown outcome stays in
 * pending_ and holds the screen until it is reconciled or abandoned.
 */
#include "features/folders/files/FolderFilesCoordinator.h"

#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/folders/files/FolderFilesIntent.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kMessageLimit = 2000;

constexpr std::string_view kDeniedMessage = "資料のアクセス権を確認してください。";
constexpr std::string_view kOutcomeUnknown =
    "資料の保存結果が未確定です。「保存結果を確認する」で同じ操作を確認してから移動してください。"
    "（確認コード: FILES_WRITE_OUTCOME_UNKNOWN）";
constexpr std::string_view kEditorOpen =
    "資料の画面を閉じ、未保存のテキストを保存または取り消してから移動してください。（確認コード: "
    "FILES_EDITOR_OPEN）";

// A composed failure sentence can outgrow the slot's bound with a long
// request id: cut it at a scalar boundary rather than lose the slot.
std::string clamped(const std::string& message) {
  // Counts Unicode scalars, not bytes: 2,500 scalars become the first 2,000. Text that cannot be
  // decoded is returned uncut.
  const std::optional<std::u32string> scalars = unicodeScalars(message);
  if (!scalars || scalars->size() <= kMessageLimit) return message;
  return utf8(std::u32string_view(*scalars).substr(0, kMessageLimit));
}

}  // namespace

json FolderFilesCoordinator::TextEditor::wire() const {
  json value = {{"token", token},
                {"documentID", document ? json(*document) : json(nullptr)},
                {"expectedVersion", expectedVersion},
                {"draftRevision", draftRevision},
                {"title", title},
                {"text", text},
                {"dirty", dirty},
                {"composing", composing},
                {"closeRequested", closeRequested}};
  // Unlike "documentID", which is null when absent, this key is left out when there is no
  // conflict.
  if (conflict) value["conflict"] = *conflict;
  return value;
}

// Members initialise in declaration order, so setup_ has to be declared ahead of folderVersion_
// and canManage_: they read the member because the parameter has been moved from.
FolderFilesCoordinator::FolderFilesCoordinator(Executor& executor, Setup setup,
                                               std::unique_ptr<FolderFilesHost> host)
    : setup_(std::move(setup)),
      host_(std::move(host)),
      folderVersion_(setup_.folderVersion),
      canManage_(setup_.canManage),
      scope_(executor) {}

FolderFilesCoordinator::~FolderFilesCoordinator() = default;

bool FolderFilesCoordinator::acting() const {
  // After invalidate() the first test fails and the host is no longer asked.
  return alive_ && host_->authorized();
}

bool FolderFilesCoordinator::current() const {
  return acting() && visible_;
}

void FolderFilesCoordinator::publish() {
  if (!acting()) return;
  // Stops at the largest safe integer instead of passing it. The revision rises even when nobody
  // observes, so commands built on an earlier snapshot go out of date either way.
  if (revision_ < kMaxSafeInteger) ++revision_;
  snapshotRevision_.bump();
  if (observed_) host_->filesChanged();
}

// Dropping the notice marks the new message as unrelated to the open modal, so clearModal() will
// not erase it.
void FolderFilesCoordinator::setMessage(std::string message) {
  message_ = std::move(message);
  notice_.reset();
}

void FolderFilesCoordinator::update(std::int64_t folderVersion, bool canManage) {
  if (!acting()) return;
  folderVersion_ = folderVersion;
  // The caller publishes the folder this came with.
  if (canManage_ != canManage) changed();
  canManage_ = canManage;
}

void FolderFilesCoordinator::start() {
  if (!acting() || loading_) return;
  // Starts over at the first page with no history, whereas show() reloads the page the user was
  // on.
  load(std::nullopt, {});
}

void FolderFilesCoordinator::show() {
  if (!acting()) return;
  visible_ = true;
  // A new epoch for each showing makes base() refuse commands left over from an earlier one.
  ++epoch_;
  publish();
  // The list is not reloaded under an open modal or while a write is unsettled.
  if (!pending_ && modal_ == FolderFilesModal::none) load(cursor_, history_);
}

// Stops reading and polling but leaves writeTask_, pending_, the modal and the editor alone:
// hiding the screen neither cancels a write nor loses typed text.
void FolderFilesCoordinator::hide() {
  visible_ = false;
  ++readGeneration_;
  readTask_.cancel();
  pollTask_.cancel();
  readinessTask_.cancel();
  if (loading_) changed();
  loading_ = false;
}

void FolderFilesCoordinator::invalidate() {
  // Goes first: acting() is false from here on, so publish() does nothing and snapshot() gives its
  // fixed refusal record. Unlike hide(), the rest also cancels the write and drops the editor's
  // text.
  alive_ = false;
  visible_ = false;
  ++epoch_;
  ++readGeneration_;
  for (TaskHandle* task : {&readTask_, &writeTask_, &pollTask_, &readinessTask_}) {
    task->cancel();
    *task = TaskHandle();
  }
  pending_.reset();
  remainingFiles_.clear();
  selectedDocumentIDs_.clear();
  rows_.clear();
  selected_.reset();
  content_.reset();
  editor_.reset();
  modal_ = FolderFilesModal::none;
  modalToken_.reset();
  message_.clear();
  notice_.reset();
  observed_ = false;
}

bool FolderFilesCoordinator::canLeave() const {
  // Once access is gone nothing may hold the user here, not even an unsettled write.
  if (!acting()) return true;
  return !pending_ && phase_ != FolderFilesPhase::saving && phase_ != FolderFilesPhase::unknown &&
         modal_ == FolderFilesModal::none && !loading_;
}

void FolderFilesCoordinator::departureBlocked() {
  if (!acting()) return;
  // Set directly, since the notice that belongs to this message is decided just below.
  message_ = std::string(pending_ ? kOutcomeUnknown : kEditorOpen);
  notice_.reset();
  // Remembers which modal the message was about, so that closing that modal can take it away. The
  // message about an unsettled write gets no notice and outlives the modal.
  if (!pending_ && modal_ != FolderFilesModal::none && modalToken_)
    notice_ = DepartureNotice{*modalToken_, message_};
  publish();
}

bool FolderFilesCoordinator::isFilesVisible() const {
  return acting() && visible_ && tab_ == FolderFilesTab::files;
}

std::vector<std::string> FolderFilesCoordinator::documentSelection() const {
  return acting() ? selectedDocumentIDs_ : std::vector<std::string>{};
}

// Treats 401, 403, 404 and 410 as lost access and empties what the screen shows. Any other status,
// such as 500, or an error without one returns false and leaves the state untouched.
bool FolderFilesCoordinator::denied(const std::exception_ptr& error) {
  const std::optional<std::int64_t> status = HTTPFailure::statusOf(error);
  if (!status || (*status != 401 && *status != 403 && *status != 404 && *status != 410))
    return false;
  rows_.clear();
  selected_.reset();
  content_.reset();
  editor_.reset();
  modal_ = FolderFilesModal::none;
  modalToken_.reset();
  canManage_ = false;
  hasAvailableSources_ = false;
  changed();
  // Told last, so a host that reads the state back finds it already emptied.
  if (observed_) host_->accessDenied();
  return true;
}

json FolderFilesCoordinator::snapshot() const {
  // Without access the record keeps the same keys as the full one, with the real epoch and
  // revision but none of the documents.
  if (!acting()) {
    return {{"folderID", setup_.folder}, {"epoch", epoch_},
            {"revision", revision_},     {"tab", "NOTES"},
            {"canManage", false},        {"loading", false},
            {"message", kDeniedMessage}, {"query", ""},
            {"hasNext", false},          {"hasPrevious", false},
            {"items", json::array()},    {"selected", nullptr},
            {"content", nullptr},        {"modal", "NONE"},
            {"editor", nullptr},         {"phase", "IDLE"},
            {"modalToken", nullptr},     {"selectedDocumentIDs", json::array()}};
  }
  json items = json::array();
  for (const json& row : rows_) {
    // The search narrows only what is sent of the loaded page: rows_ stays whole, and hasNext and
    // hasPrevious ignore the query. A row without a title is compared as an empty one.
    if (!query_.empty()) {
      const std::string* title = stringAt(row, "title");
      if (!containsIgnoringCase(title ? *title : std::string(), query_)) continue;
    }
    items.push_back(FolderFilesHTTP::projected(row));
  }
  return {{"folderID", setup_.folder},
          {"epoch", epoch_},
          {"revision", revision_},
          {"tab", wireText(tab_)},
          {"canManage", canManage_ && acting()},
          {"loading", loading_},
          {"message", clamped(message_)},
          {"query", query_},
          {"hasNext", next_.has_value()},
          {"hasPrevious", !history_.empty()},
          {"items", std::move(items)},
          {"selected", selected_ ? FolderFilesHTTP::projected(*selected_) : json(nullptr)},
          {"content", content_ ? json(*content_) : json(nullptr)},
          {"modal", wireText(modal_)},
          {"editor", editor_ ? editor_->wire() : json(nullptr)},
          {"phase", wireText(phase_)},
          {"modalToken", modalToken_ ? json(*modalToken_) : json(nullptr)},
          {"selectedDocumentIDs", selectedDocumentIDs_}};
}

// Asks for an exact match: a command built on revision 12 is refused once a publish has made it
// 13, even if what it concerns did not change.
bool FolderFilesCoordinator::base(const FolderFilesHead& head) const {
  return acting() && visible_ && head.folderID == setup_.folder && head.epoch == epoch_ &&
         head.revision == revision_;
}

void FolderFilesCoordinator::clearModal() {
  // Erases the message only if it is still the departure notice of this very modal; a later
  // message stays. The comparison needs modalToken_, so it precedes the resets. phase_ and
  // publishing are left to the caller.
  if (notice_ && modalToken_ && notice_->token == *modalToken_ && notice_->message == message_) {
    message_.clear();
  }
  notice_.reset();
  modal_ = FolderFilesModal::none;
  modalToken_.reset();
  selected_.reset();
  content_.reset();
  editor_.reset();
}

// The pointer leads into rows_ and is good only until the rows change.
const json* FolderFilesCoordinator::shownRow(const std::string& id) const {
  for (const json& row : rows_) {
    const std::string* rowID = stringAt(row, "id");
    if (rowID != nullptr && *rowID == id) return &row;
  }
  return nullptr;
}

const json* FolderFilesCoordinator::knownDocument(const std::string& id) const {
  if (const json* row = shownRow(id)) return row;
  // The opened document may not be on the loaded page, as when it was reached through a citation.
  if (selected_) {
    const std::string* selectedID = stringAt(*selected_, "id");
    if (selectedID != nullptr && *selectedID == id) return &*selected_;
  }
  return nullptr;
}

// Giving up is offered only after the user has asked for the outcome of this same write, that
// attempt has finished and the phase is still unknown. Having asked about an earlier write does
// not count.
bool FolderFilesCoordinator::abandonOffered() const {
  return acting() && pending_ && phase_ == FolderFilesPhase::unknown &&
         reconciled_ == pending_.get() && writeTask_.isFinished();
}

bool FolderFilesCoordinator::abandonPendingWrite() {
  if (!abandonOffered()) return false;
  pending_.reset();
  // Cleared with the write it pointed to: a later write could be allocated at the same address and
  // would then pass for one already reconciled.
  reconciled_ = nullptr;
  writeTask_ = TaskHandle();
  remainingFiles_.clear();
  phase_ = FolderFilesPhase::idle;
  setMessage(
      "結果を確認できなかった資料の保存を取りやめました。サービス上では反映されている場合がありま"
      "す。");
  publish();
  return true;
}

bool FolderFilesCoordinator::hasUnsavedText() const {
  return acting() && modal_ == FolderFilesModal::text && editor_ && editor_->dirty;
}

// Drops the editor's text even when it is dirty; hasUnsavedText() tells beforehand whether there
// is any to lose. An unsettled write keeps the modal in place.
bool FolderFilesCoordinator::discardModal() {
  if (!acting() || pending_ || modal_ == FolderFilesModal::none) return false;
  clearModal();
  phase_ = FolderFilesPhase::idle;
  publish();
  return true;
}

bool FolderFilesCoordinator::stopReading() {
  if (!acting() || !loading_) return false;
  // The flag is cleared here without waiting for the cancelled task, and the rows already loaded
  // stay.
  ++readGeneration_;
  readTask_.cancel();
  readTask_ = TaskHandle();
  loading_ = false;
  publish();
  return true;
}

bool FolderFilesCoordinator::openCitedDocument(const std::string& id) {
  const json value = id;
  // Checked before the tab changes, so a refusal here leaves the screen as it was. The id need not
  // be on the loaded page.
  if (!current() || modal_ != FolderFilesModal::none || !BridgeValues::uuid(&value)) return false;
  tab_ = FolderFilesTab::files;
  if (pending_ || loading_) {
    // The tab shows what holds it; the document opens once that is over.
    setMessage("資料の操作が終わってから、もう一度開いてください。");
    publish();
    return false;
  }
  readDocument(id, "FILES_OPEN_CITED");
  return true;
}

// An action or payload that cannot be read as a command is dropped without a message.
void FolderFilesCoordinator::handle(const std::string& action, const json& payload) {
  if (const std::optional<FolderFilesCommand> command = readFolderFilesCommand(action, payload))
    handle(action, *command);
}

void FolderFilesCoordinator::handle(const std::string& action, const FolderFilesCommand& command) {
  if (!base(std::visit([](const auto& read) -> const FolderFilesHead& { return read.head; },
                       command)))
    return;
  // Handled ahead of the busy check below, so the editor's reports still arrive during a save or a
  // load.
  if (const auto* status = std::get_if<FolderFilesTextStatusPayload>(&command)) {
    textStatus(*status);
    return;
  }
  // Also ahead of the busy check, which would otherwise turn it away in the unknown phase it
  // exists to settle.
  if (action == "FILES_RECONCILE") {
    if (phase_ == FolderFilesPhase::unknown && pending_) {
      // Marks this write as asked about before it is sent again; abandonOffered() compares the
      // mark with pending_.
      reconciled_ = pending_.get();
      submitPending();
    } else if (phase_ == FolderFilesPhase::conflict && editor_ && editor_->document) {
      readConflict();
    }
    return;
  }
  if (phase_ == FolderFilesPhase::saving || phase_ == FolderFilesPhase::unknown || loading_) return;

  // A missing record, a missing key and a value that is not a boolean all count as false.
  const auto flag = [](const json* record, std::string_view key) {
    const json* value = record ? member(*record, key) : nullptr;
    return value != nullptr && value->is_boolean() && value->get<bool>();
  };
  if (action == "FILES_OPEN") {
    if (modal_ != FolderFilesModal::none) return;
    tab_ = FolderFilesTab::files;
    publish();
    load(cursor_, history_);
  } else if (action == "FILES_CLOSE") {
    if (modal_ == FolderFilesModal::none && !pending_) {
      tab_ = FolderFilesTab::notes;
      pollTask_.cancel();
      pollTask_ = TaskHandle();
      publish();
    } else {
      departureBlocked();
    }
  } else if (action == "FILES_REFRESH") {
    if (modal_ == FolderFilesModal::none) load(cursor_, history_);
  } else if (const auto* search = std::get_if<FolderFilesSearchPayload>(&command)) {
    if (modal_ != FolderFilesModal::none) return;
    // Loads nothing: the query takes effect when the next snapshot filters the rows.
    query_ = search->query;
    setMessage(query_.empty() ? "" : "このページに表示された資料のタイトルを検索しています。");
    publish();
  } else if (const auto* paging = std::get_if<FolderFilesPagePayload>(&command)) {
    if (modal_ == FolderFilesModal::none) page(paging->direction);
  } else if (const auto* choice = std::get_if<FolderFilesSelectPayload>(&command)) {
    if (modal_ == FolderFilesModal::none) select(*choice);
  } else if (action == "FILES_CLEAR_SELECTION") {
    if (modal_ != FolderFilesModal::none) return;
    selectedDocumentIDs_.clear();
    publish();
  } else if (action == "FILES_IMPORT") {
    if (canManage_ && modal_ == FolderFilesModal::none) importFiles();
  } else if (action == "FILES_NEW_TEXT") {
    if (canManage_ && modal_ == FolderFilesModal::none) newText();
  } else if (const auto* document = std::get_if<FolderFilesDocumentPayload>(&command);
             document != nullptr && action != "FILES_RETRY") {
    // With the editor open another modal would leave the editor under it;
    // the editor closes first, through its own close.
    if (modal_ == FolderFilesModal::text) return;
    const json* record = knownDocument(document->id);
    if (record == nullptr) return;
    // Rights come from the document's own record here, not from the folder's canManage_, and only
    // the "TEXT" kind can be edited.
    if (action == "FILES_EDIT_TEXT" &&
        (!flag(record, "can_manage") || stringAt(*record, "kind") == nullptr ||
         *stringAt(*record, "kind") != "TEXT")) {
      return;
    }
    if (action == "FILES_DELETE" && !flag(record, "can_manage")) return;
    readDocument(document->id, action);
  } else if (document != nullptr) {
    // Only "FILES_RETRY" gets here: document, declared in the condition before, is still in scope
    // in this branch.
    retry(document->id);
  } else if (const auto* modal = std::get_if<FolderFilesModalPayload>(&command)) {
    // An answer carrying the token of an earlier modal does not touch the one now shown.
    const bool answersShown = modalToken_ && modal->modalToken == *modalToken_;
    if (action == "FILES_DELETE_CONFIRM") {
      if (answersShown) confirmDelete();
      return;
    }
    if (action == "FILES_CANCEL_MODAL") {
      // Cancelling does not close the text editor, whose text goes only through the discard below.
      if (!answersShown || modal_ == FolderFilesModal::text) return;
      clearModal();
      publish();
      return;
    }
    // "FILES_TEXT_DISCARD".
    if (!answersShown) return;
    // Discarding needs a close request already recorded, no text composition under way and no
    // unsettled write; otherwise the editor keeps its text.
    if (modal_ != FolderFilesModal::text || !editor_ || !editor_->closeRequested ||
        editor_->composing || pending_)
      return;
    clearModal();
    phase_ = FolderFilesPhase::idle;
    setMessage("");
    publish();
  } else if (const auto* resolution = std::get_if<FolderFilesResolvePayload>(&command)) {
    resolve(*resolution);
  }
}

}  // namespace norvale
