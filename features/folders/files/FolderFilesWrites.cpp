// The pending write: its submission, the confirmation of its reply and the
// classification of its failure.
#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/folders/files/FolderFilesIntent.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Upper bound of rows_ after a confirmed write puts its document at the front.
constexpr std::size_t kPageLimit = 100;

// Splits a path at its slashes and drops empty pieces, so leading, doubled and trailing slashes
// add nothing: "/v1/folder-documents/ID/text" gives v1, folder-documents, ID and text, with the
// document's id at index 2.
std::vector<std::string> pathPieces(const std::string& path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::string piece =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

}  // namespace

// Starts at most one write at a time: it does nothing while writeTask_ is unfinished. The intent
// stays in pending_ during the request, so calling this again after an unknown outcome sends the
// same intent.
void FolderFilesCoordinator::submitPending() {
  if (!acting() || !pending_ || !writeTask_.isFinished()) return;
  phase_ = FolderFilesPhase::saving;
  setMessage("同じ保存操作の結果を確認しています…");
  publish();
  writeTask_ = scope_.spawn(runSubmission(pending_));
}

// Holds its own pointer to the intent, which keeps it usable after confirm or classify has reset
// pending_.
Task<void> FolderFilesCoordinator::runSubmission(IntentPtr intent) {
  json reply;
  std::exception_ptr failure;
  try {
    if (intent->kind == FolderFilesWriteKind::upload) {
      reply = co_await uploadFile(intent);
    } else {
      // The key belongs to the intent, not to the attempt, so a repeated submission carries the
      // same one.
      reply = co_await host_->call(
          Request{intent->path, intent->method, intent->body(), intent->key, {}});
    }
  } catch (const CancellationError&) {
    // A cancelled write is not classified: pending_ and phase_ stay as they are.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    classify(intent, failure);
  } else {
    confirm(intent, reply);
  }
}

// Checks the reply before touching any state; a reply that fails a check goes to classify like a
// failed request. The first test drops a reply whose intent is no longer the pending one.
void FolderFilesCoordinator::confirm(const IntentPtr& intent, const json& reply) {
  if (!acting() || pending_ != intent) return;
  try {
    FolderFilesHTTP::document(reply, setup_.folder);
    const std::vector<std::string> pieces = pathPieces(intent->path);
    if (pieces.size() >= 3 && intent->kind != FolderFilesWriteKind::createText &&
        intent->kind != FolderFilesWriteKind::upload && reply["id"] != pieces[2]) {
      throw FolderFilesFailure(FolderFilesFailure::Kind::invalidResponse);
    }
    // A deletion counts as done once the returned document itself says DELETED.
    if (intent->kind == FolderFilesWriteKind::deletion && reply["state"] != "DELETED") {
      throw FolderFilesFailure(FolderFilesFailure::Kind::invalidResponse);
    }
  } catch (...) {
    classify(intent, std::current_exception());
    return;
  }
  pending_.reset();
  writeTask_ = TaskHandle();
  phase_ = FolderFilesPhase::idle;
  setMessage("保存しました。資料の内容は読み取り完了後にチャットで参照できます。");
  const std::string id = reply["id"].get<std::string>();
  // The old row goes first, so an updated document moves to the front instead of being listed
  // twice.
  std::erase_if(rows_, [&](const json& row) {
    const std::string* rowID = stringAt(row, "id");
    return rowID != nullptr && *rowID == id;
  });
  if (intent->kind == FolderFilesWriteKind::deletion) {
    std::erase(selectedDocumentIDs_, id);
    clearModal();
  } else {
    rows_.insert(rows_.begin(), reply);
    // With 100 rows listed, a newly created document makes 101 and the last row is cut.
    if (rows_.size() > kPageLimit) rows_.resize(kPageLimit);
  }
  if ((intent->kind == FolderFilesWriteKind::createText ||
       intent->kind == FolderFilesWriteKind::updateText) &&
      modal_ == FolderFilesModal::text && editor_ && intent->editorToken &&
      editor_->token == *intent->editorToken) {
    TextEditor& editor = *editor_;
    editor.document = id;
    editor.expectedVersion = integer(member(reply, "version"), 1, kMaxSafeInteger).value_or(0);
    // The baselines come from what was sent, not from the live draft, which may have moved on
    // during the save.
    editor.baselineTitle = intent->title.value_or("");
    editor.baselineText = intent->text.value_or("");
    editor.conflict.reset();
    editor.closeRequested = false;
    selected_ = reply;
    content_ = intent->text;
    // 保存 ends the editor once what it saved is all there is; typing
    // during the save keeps it open on the new draft.
    if (editor.draftRevision == intent->draftRevision) clearModal();
  }
  if (reply["state"] == "AVAILABLE") hasAvailableSources_ = true;
  publish();
  // The next file of a batch starts after the previous one is confirmed, and the early return puts
  // off reloading the list until the last file.
  if (intent->kind == FolderFilesWriteKind::upload && !remainingFiles_.empty()) {
    FolderFilesPickedSource next = std::move(remainingFiles_.front());
    remainingFiles_.erase(remainingFiles_.begin());
    phase_ = FolderFilesPhase::saving;
    writeTask_ = scope_.spawn(runNextFile(std::move(next)));
    return;
  }
  if (modal_ == FolderFilesModal::none) load(cursor_, history_, LoadMessage::keep);
}

// Decides whether the intent survives. A denial, a refused read-back, a 409 on a text update or
// another 4xx ends it; 408, 429, 5xx and failures without an HTTP status keep it. So 404 gives
// idle, while 503 gives unknown.
void FolderFilesCoordinator::classify(const IntentPtr& intent, const std::exception_ptr& error) {
  if (!acting() || pending_ != intent) return;
  writeTask_ = TaskHandle();
  const HTTPFailure* refusal = exceptionAs<HTTPFailure>(error);
  const std::int64_t status = refusal ? refusal->status() : 0;
  if (denied(error)) {
    pending_.reset();
    phase_ = FolderFilesPhase::idle;
  } else if (intent->readBackRefused) {
    pending_.reset();
    phase_ = FolderFilesPhase::idle;
  } else if (refusal && status == 409 && intent->kind == FolderFilesWriteKind::updateText) {
    pending_.reset();
    phase_ = FolderFilesPhase::conflict;
  } else if (refusal && status >= 400 && status <= 499 && status != 408 && status != 429) {
    pending_.reset();
    phase_ = FolderFilesPhase::idle;
  } else {
    // The service may or may not have carried out the write, so pending_ is kept for submitPending
    // to send again.
    phase_ = FolderFilesPhase::unknown;
  }
  // A refused file ends its batch: the files after it are not begun.
  if (!pending_ && intent->kind == FolderFilesWriteKind::upload) remainingFiles_.clear();
  log::caught(log::Domain::folders,
              "the folder file write " + std::string(logText(intent->kind)) + " failed", error);
  setMessage(FolderFilesHTTP::failure(
      error, intent->kind == FolderFilesWriteKind::upload ? "資料のアップロード" : "資料の保存"));
  publish();
  // The next try must name the folder's current version, not the one this
  // write was made with: the folder is read again.
  if (refusal && refusal->safeCode() == std::optional<std::string>("FOLDER_VERSION_CONFLICT"))
    host_->folderVersionStale();
  // The list shows what the service holds once the upload has ended there.
  if (intent->readBackRefused && modal_ == FolderFilesModal::none)
    load(cursor_, history_, LoadMessage::keep);
}

}  // namespace norvale
