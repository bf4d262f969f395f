// One document read again before it is shown, edited, deleted or saved,
// and the reason of a failed content extraction.
#include <set>

#include "base/async/CancellationError.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/folders/files/FolderFilesHelpers.h"
#include "features/recipes/rules/RecipeWire.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using folderfiles::fail;
using folderfiles::isTrue;
using folderfiles::newToken;
using folderfiles::textIs;

// Job error codes of the service that may be shown besides its safe codes.
bool knownJobCode(const std::string& code) {
  static const std::set<std::string, std::less<>> codes = {"FOLDER_OBJECT_PURGE_UNAVAILABLE",
                                                           "FOLDER_OBJECT_IDENTITY_UNVERIFIED",
                                                           "FOLDER_DEPENDENCY_UNAVAILABLE",
                                                           "CAPTURE_CONTROL_PENDING",
                                                           "CONTAINER_PREVIEW_INVALID",
                                                           "CONTAINER_PREVIEW_REQUIRED",
                                                           "CONTAINER_PREVIEW_EXPIRED",
                                                           "CONTAINER_PREVIEW_STALE",
                                                           "CONTAINER_VERSION_CONFLICT",
                                                           "CONTAINER_PERMISSION_DENIED",
                                                           "CONTAINER_ACTION_UNAVAILABLE",
                                                           "INVALID_CONTAINER_CHANGE",
                                                           "RETRYABLE_CONFLICT",
                                                           "PALETTE_SCOPE_TOO_LARGE",
                                                           "PALETTE_TIMEOUT",
                                                           "PALETTE_BUSY",
                                                           "PALETTE_SOURCE_INVALID",
                                                           "NOT_FOUND",
                                                           "PILOT_REQUIRED",
                                                           "PILOT_SUSPENDED",
                                                           "PILOT_REQUEST_CHANGED",
                                                           "PILOT_ALREADY_ACTIVE",
                                                           "GOOGLE_LOGIN_REQUIRED",
                                                           "OPERATOR_REQUIRED",
                                                           "OPERATOR_TARGET_FORBIDDEN",
                                                           "RATE_LIMITED",
                                                           "PUBLIC_LINK_FORBIDDEN",
                                                           "PUBLIC_LINK_VERSION_CONFLICT",
                                                           "PUBLIC_LINK_UNAVAILABLE"};
  return codes.contains(code) || HTTPFailure::isSafeCode(code);
}

}  // namespace

bool FolderFilesCoordinator::readCurrent(std::int64_t ticket) const {
  return current() && ticket == readGeneration_;
}

void FolderFilesCoordinator::readDocument(const std::string& id, const std::string& action) {
  if (!acting() || pending_ || loading_) return;
  const std::int64_t ticket = ++readGeneration_;
  loading_ = true;
  setMessage("");
  publish();
  readTask_ = scope_.spawn(runReadDocument(id, action, ticket));
}

Task<void> FolderFilesCoordinator::runReadDocument(std::string id, std::string action,
                                                   std::int64_t ticket) {
  std::exception_ptr failure;
  FolderFilesHTTP::Content read;
  try {
    const json reply = co_await setup_.call(
        Request{"/v1/folder-documents/" + id, "GET", std::nullopt, std::nullopt, {}});
    read = FolderFilesHTTP::content(reply, setup_.folder, id);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!readCurrent(ticket)) co_return;
  const json& record = read.document;
  if (!failure) {
    try {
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
    denied(failure);
    setMessage(FolderFilesHTTP::failure(failure, "資料の読み込み"));
    publish();
    co_return;
  }

  loading_ = false;
  selected_ = record;
  content_ = read.text;
  tab_ = "FILES";
  if (action != "FILES_DOWNLOAD") {
    modalToken_ = crypto::UUID::random().lowercaseString();
    editor_.reset();
    if (action == "FILES_OPEN_SOURCE") {
      modal_ = "DETAIL";
    } else if (action == "FILES_DELETE") {
      modal_ = "DELETE";
    } else {
      modal_ = "TEXT";
      TextEditor editor;
      editor.token = crypto::UUID::random().lowercaseString();
      editor.document = id;
      editor.expectedVersion = *integer(member(record, "version"), 1, kMaxSafeInteger);
      editor.title = record["title"].get<std::string>();
      editor.text = *read.text;
      editor.baselineTitle = editor.title;
      editor.baselineText = editor.text;
      editor_ = std::move(editor);
    }
    publish();
    if (textIs(record, "state", "FAILED")) co_await readJobFailure(record, ticket);
    co_return;
  }

  if (!modalToken_) modalToken_ = crypto::UUID::random().lowercaseString();
  modal_ = "DETAIL";
  editor_.reset();
  loading_ = true;
  publish();
  bool saved = false;
  try {
    const TaskHandle self = readTask_;
    const std::weak_ptr<const bool> life = life_;
    saved = co_await setup_.download(record, [this, life, ticket, self] {
      return !life.expired() && readCurrent(ticket) && !self.isCancelled();
    });
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!readCurrent(ticket)) co_return;
  loading_ = false;
  if (failure) {
    denied(failure);
    setMessage(FolderFilesHTTP::failure(failure, "資料の読み込み"));
  } else {
    setMessage(saved ? "資料を保存しました。" : "");
  }
  publish();
}

Task<void> FolderFilesCoordinator::readJobFailure(json document, std::int64_t ticket) {
  const json* job = member(document, "extraction_job_id");
  if (!RecipeWire::uuid(job)) co_return;
  const std::string id = job->get<std::string>();
  json reply;
  std::exception_ptr failure;
  try {
    reply = co_await setup_.call(Request{"/v1/jobs/" + id, "GET", std::nullopt, std::nullopt, {}});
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
  if (!textIs(reply, "id", id) || !oneOf(member(reply, "state"), {"FAILED", "CANCELED"}) ||
      code == nullptr || !knownJobCode(*code)) {
    co_return;
  }
  setMessage(
      "資料の内容を読み取れませんでした。形式と読み取り設定を確認してから、再読み取りしてください。"
      "（確認コード: " +
      *code + "）");
  publish();
}

}  // namespace norvale
