// One document read again before it is shown, edited, deleted or saved,
// and the reason of a failed content extraction.

#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/folders/files/FolderFilesHelpers.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using folderfiles::fail;
using folderfiles::isTrue;
using folderfiles::newToken;
using folderfiles::textIs;

}  // namespace

// Each read takes the next generation number as its ticket, so this holds only for the latest one:
// once ticket 5 is issued, a reply arriving for ticket 4 is dropped.
bool FolderFilesCoordinator::readCurrent(std::int64_t ticket) const {
  return current() && ticket == readGeneration_;
}

// Starts a read only when no write is pending and no other read is loading. loading_ is published
// before the task is spawned, so the page sees the wait and a second call returns at once.
void FolderFilesCoordinator::readDocument(const std::string& id, const std::string& action) {
  if (!acting() || pending_ || loading_) return;
  const std::int64_t ticket = ++readGeneration_;
  loading_ = true;
  setMessage("");
  publish();
  readTask_ = scope_.spawn(runReadDocument(id, action, ticket));
}

// Fetches the document, checks that it suits the action, then opens the matching modal or goes on
// to the download. Failures are kept in `failure` rather than handled in the catch blocks, so a
// stale ticket can drop them before any state changes.
Task<void> FolderFilesCoordinator::runReadDocument(std::string id, std::string action,
                                                   std::int64_t ticket) {
  std::exception_ptr failure;
  FolderFilesHTTP::Content read;
  try {
    const json reply = co_await host_->call(
        Request{"/v1/folder-documents/" + id, "GET", std::nullopt, std::nullopt, {}});
    read = FolderFilesHTTP::content(reply, setup_.folder, id);
  } catch (const CancellationError&) {
    // Cancellation must be caught ahead of the catch-all, or a cancelled read would end up as an
    // error message on the page.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!readCurrent(ticket)) co_return;
  const json& record = read.document;
  if (!failure) {
    try {
      // The editor needs a text document the user may manage, with its text and a version of at
      // least 1; the editor set-up below dereferences both without asking again.
      if (action == "FILES_EDIT_TEXT" &&
          (!isTrue(record, "can_manage") || !textIs(record, "kind", "TEXT") || !read.text ||
           !integer(member(record, "version"), 1, kMaxSafeInteger))) {
        fail(FolderFilesFailure::Kind::invalidResponse);
      }
      if (action == "FILES_DELETE" && !isTrue(record, "can_manage")) {
        fail(FolderFilesFailure::Kind::contextChanged);
      }
      if (action == "FILES_DOWNLOAD" &&
          (!textIs(record, "kind", "FILE") || !textIs(record, "state", "AVAILABLE"))) {
        fail(FolderFilesFailure::Kind::invalidResponse);
      }
    } catch (const FolderFilesFailure&) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    loading_ = false;
    // A cited document may have gone since the answer: that is no refusal
    // of the folder's documents.
    const HTTPFailure* refusal = exceptionAs<HTTPFailure>(failure);
    // 404 and 410 both count as gone. For "FILES_OPEN_CITED" that skips denied(), though the
    // message is still set.
    const bool gone = refusal != nullptr && (refusal->status() == 404 || refusal->status() == 410);
    if (action != "FILES_OPEN_CITED" || !gone) denied(failure);
    setMessage(FolderFilesHTTP::failure(failure, "資料の読み込み"));
    publish();
    co_return;
  }

  loading_ = false;
  selected_ = record;
  content_ = read.text;
  tab_ = FolderFilesTab::files;
  if (action != "FILES_DOWNLOAD") {
    // A new token for each opening: a command carrying the token of an earlier modal no longer
    // matches, as resolve() shows.
    modalToken_ = crypto::UUID::random().lowercaseString();
    editor_.reset();
    if (action == "FILES_OPEN_SOURCE" || action == "FILES_OPEN_CITED") {
      modal_ = FolderFilesModal::detail;
    } else if (action == "FILES_DELETE") {
      modal_ = FolderFilesModal::deletion;
    } else {
      modal_ = FolderFilesModal::text;
      TextEditor editor;
      editor.token = crypto::UUID::random().lowercaseString();
      editor.document = id;
      editor.expectedVersion = *integer(member(record, "version"), 1, kMaxSafeInteger);
      editor.title = record["title"].get<std::string>();
      editor.text = *read.text;
      // The baselines hold the text as the server gave it; handleText() compares later drafts with
      // them to decide whether the editor is dirty.
      editor.baselineTitle = editor.title;
      editor.baselineText = editor.text;
      editor_ = std::move(editor);
    }
    publish();
    // Runs after publish(), so the document shows at once and the reason of its failure follows in
    // a second publication.
    if (textIs(record, "state", "FAILED")) co_await readJobFailure(record, ticket);
    co_return;
  }

  // A download keeps the token of a modal that is already open and makes one only when there is
  // none.
  if (!modalToken_) modalToken_ = crypto::UUID::random().lowercaseString();
  modal_ = FolderFilesModal::detail;
  editor_.reset();
  // Raised again for the transfer, which keeps readDocument() and readConflict() from starting
  // another read meanwhile.
  loading_ = true;
  publish();
  bool saved = false;
  try {
    // The copied handle keeps the check tied to this task even if readTask_ is replaced later; the
    // weak pointer is tested first because the coordinator may be gone by then.
    const TaskHandle self = readTask_;
    saved = co_await host_->download(record, [weak = weak_.weakPtr(), ticket, self] {
      return weak && weak->readCurrent(ticket) && !self.isCancelled();
    });
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!readCurrent(ticket)) co_return;
  loading_ = false;
  if (failure) {
    // The download's own request is never refreshed: its 401 says the token
    // ran out, not that the folder's documents were refused.
    const HTTPFailure* refusal = exceptionAs<HTTPFailure>(failure);
    if (refusal == nullptr || refusal->status() != 401) denied(failure);
    setMessage(FolderFilesHTTP::failure(failure, "資料の読み込み"));
  } else {
    setMessage(saved ? "資料を保存しました。" : "");
  }
  publish();
}

// Adds the extraction job's error code to the message of a failed document. A failure here changes
// only the message: the modal stays open and denied() is not called.
Task<void> FolderFilesCoordinator::readJobFailure(json document, std::int64_t ticket) {
  const json* job = member(document, "extraction_job_id");
  if (!BridgeValues::uuid(job)) co_return;
  const std::string id = job->get<std::string>();
  json reply;
  std::exception_ptr failure;
  try {
    reply = co_await host_->call(Request{"/v1/jobs/" + id, "GET", std::nullopt, std::nullopt, {}});
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!readCurrent(ticket)) co_return;
  if (failure) {
    setMessage(FolderFilesHTTP::failure(failure, "資料の読み取り失敗理由の確認"));
    publish();
    co_return;
  }
  const std::string* code = stringAt(reply, "error_code");
  // The code is shown to the user, so the reply must name the requested job, be in an ended state
  // and carry a code that passes isSafeCode(); otherwise the message stays as it was.
  if (!textIs(reply, "id", id) || !oneOf(member(reply, "state"), {"FAILED", "CANCELED"}) ||
      code == nullptr || !HTTPFailure::isSafeCode(*code)) {
    co_return;
  }
  setMessage(
      "資料の内容を読み取れませんでした。形式と読み取り設定を確認してから、再読み取りしてください。"
      "（確認コード: " +
      *code + "）");
  publish();
}

}  // namespace norvale
