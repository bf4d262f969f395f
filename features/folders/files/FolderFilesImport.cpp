// Imports: the picked files, one at a time, each uploaded in four requests
// (begin, content, complete, read back) whose progress lives in its intent.
#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/folders/files/FolderFilesHelpers.h"
#include "features/folders/files/FolderFilesIntent.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/notes/images/staging/NoteImageAttachmentReceipt.h"
#include "features/notes/images/staging/NoteImageAttachmentState.h"
#include "features/session/failures/FolderFilesFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using folderfiles::fail;
using folderfiles::isTrue;
using folderfiles::newToken;
using folderfiles::textIs;

// Counts the whole pick, checked before the first file is read: 20 files go on, and 21 fail as
// invalidDraft with none of them imported.
constexpr std::size_t kPickLimit = 20;

bool acceptableName(const std::string& name) {
  const json value = name;
  return FolderFilesWire::text(&value, 200) && !FolderHTTP::trim(name).empty();
}

bool acceptableType(const std::string& type) {
  return oneOf(type, {"application/pdf", "text/plain", "image/jpeg", "image/png"});
}

}  // namespace

void FolderFilesCoordinator::importFiles() {
  if (!acting() || !canManage_ || pending_ || !writeTask_.isFinished()) return;
  phase_ = FolderFilesPhase::saving;
  setMessage("追加する資料を選んでください。");
  publish();
  writeTask_ = scope_.spawn(runImport());
}

// Starts the first file itself and leaves the others in remainingFiles_. A failed pick and a
// refused first file both end in the one failure exit at the bottom, which returns the phase to
// idle and shows the message.
Task<void> FolderFilesCoordinator::runImport() {
  std::vector<FolderFilesPickedSource> picked;
  std::exception_ptr failure;
  try {
    picked = co_await host_->pick();
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!acting()) co_return;
  writeTask_ = TaskHandle();
  phase_ = FolderFilesPhase::idle;
  if (!failure) {
    try {
      if (picked.size() > kPickLimit) fail(FolderFilesFailure::Kind::invalidDraft);
      if (picked.empty()) {
        setMessage("");
        publish();
        co_return;
      }
      // With picks a, b and c this queues b and c, in that order, and replaces whatever was queued
      // before. The empty pick has returned above, so begin() + 1 is in range.
      remainingFiles_.assign(std::make_move_iterator(picked.begin() + 1),
                             std::make_move_iterator(picked.end()));
      co_await beginPickedFile(std::move(picked.front()));
      co_return;
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!acting()) co_return;
  writeTask_ = TaskHandle();
  phase_ = FolderFilesPhase::idle;
  log::caught(log::Domain::folders, "picking files failed", failure);
  setMessage(FolderFilesHTTP::failure(failure, "資料の選択"));
  publish();
}

// Reads and checks one file, then makes it the pending write. Refusals and read errors are thrown
// for runImport or runNextFile to report, while a failure to build the intent is reported here and
// ends normally.
Task<void> FolderFilesCoordinator::beginPickedFile(FolderFilesPickedSource source) {
  if (!acting() || !canManage_ || pending_ || !acceptableName(source.name) ||
      !acceptableType(source.mediaType)) {
    fail(FolderFilesFailure::Kind::invalidDraft);
  }
  phase_ = FolderFilesPhase::saving;
  publish();
  FolderFilesPickedBytes read = co_await source.read();
  std::shared_ptr<const std::string> bytes = std::move(read.bytes);
  // The read suspended, so the right to write is asked again. A file of 1 byte up to exactly
  // maximumFileBytes passes; an empty one does not.
  if (!acting() || !canManage_ || !bytes || bytes->empty() ||
      bytes->size() > static_cast<std::size_t>(FolderFilesHTTP::maximumFileBytes)) {
    fail(FolderFilesFailure::Kind::invalidDraft);
  }
  // Built after the read, so expected_folder_version is the version held now. It must also come
  // before bytes is moved into the intent below, because it takes the size from it.
  const json body = {
      {"workspace_id", setup_.workspace},
      {"owner_kind", "FOLDER"},
      {"owner_id", setup_.folder},
      {"filename", source.name},
      {"media_type", source.mediaType},
      {"bytes", bytes->size()},
      {"sha256", std::move(read.sha256)},
      {"snapshot_context", nullptr},
      {"folder_context", {{"expected_folder_version", folderVersion_}, {"title", source.name}}}};
  writeTask_ = TaskHandle();
  IntentPtr intent;
  try {
    intent = FolderFilesIntent::make(FolderFilesWriteKind::upload, "/v1/attachments", "POST", body,
                                     std::move(bytes));
  } catch (...) {
    setMessage(FolderFilesHTTP::failure(std::current_exception(), "資料の保存準備"));
    phase_ = FolderFilesPhase::idle;
    publish();
    co_return;
  }
  // pending_ was last looked at before the read; a write that took its place since then keeps it,
  // and this intent is dropped unsent.
  if (!acting() || pending_) co_return;
  pending_ = std::move(intent);
  submitPending();
}

Task<void> FolderFilesCoordinator::runNextFile(FolderFilesPickedSource source) {
  std::exception_ptr failure;
  try {
    co_await beginPickedFile(std::move(source));
    co_return;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!acting()) co_return;
  writeTask_ = TaskHandle();
  phase_ = FolderFilesPhase::idle;
  // One refused file ends the import: the files still queued behind it are dropped, not tried.
  remainingFiles_.clear();
  log::caught(log::Domain::folders, "the next picked file was not read", failure);
  setMessage(FolderFilesHTTP::failure(failure, "次の資料の読み込み"));
  publish();
}

// Each step raises intent->stage only after its receipt is accepted, so a later call enters at the
// first unfinished step: stage 0 sends all four requests, stage 2 the completion and the
// read-back, stage 3 just the read-back.
Task<json> FolderFilesCoordinator::uploadFile(IntentPtr intent) {
  if (!intent->fileData || !intent->uploadKey || !intent->completeKey ||
      (intent->stage >= 1 && !intent->attachment)) {
    fail(FolderFilesFailure::Kind::invalidResponse);
  }
  // Asked after each awaited write, because the pending intent may have been replaced in the
  // meantime; the comparison is by pointer.
  const auto stillOurs = [this, &intent] { return acting() && pending_ == intent; };
  if (intent->stage == 0) {
    const NoteImageAttachmentReceipt receipt(co_await host_->call(
        Request{intent->path, intent->method, intent->body(), intent->key, {}}));
    if (!stillOurs() || receipt.state() != NoteImageAttachmentState::uploading)
      fail(FolderFilesFailure::Kind::contextChanged);
    intent->attachment = receipt.id();
    intent->attachmentVersion = receipt.version();
    intent->stage = 1;
  }
  if (intent->stage == 1) {
    const NoteImageAttachmentReceipt receipt(
        co_await host_->upload(*intent->attachment, intent->fileData, *intent->uploadKey));
    // The version has to rise: after a begin at version 1, a content receipt must say 2 or more.
    // On a refusal the stage stays 1, and the next call sends the same bytes with the same
    // uploadKey.
    if (!stillOurs() || receipt.id() != *intent->attachment ||
        receipt.state() != NoteImageAttachmentState::uploading ||
        receipt.version() <= intent->attachmentVersion.value_or(0)) {
      fail(FolderFilesFailure::Kind::invalidResponse);
    }
    intent->attachmentVersion = receipt.version();
    intent->stage = 2;
  }
  if (intent->stage == 2) {
    const NoteImageAttachmentReceipt receipt(
        co_await host_->call(Request{"/v1/attachments/" + *intent->attachment + "/complete",
                                     "POST",
                                     json{{"expected_version", *intent->attachmentVersion}},
                                     *intent->completeKey,
                                     {}}));
    if (!stillOurs() || receipt.id() != *intent->attachment ||
        (receipt.state() != NoteImageAttachmentState::scanning &&
         receipt.state() != NoteImageAttachmentState::available) ||
        receipt.version() <= *intent->attachmentVersion) {
      fail(FolderFilesFailure::Kind::invalidResponse);
    }
    intent->stage = 3;
  }
  // Stands outside the try, so that a failed request leaves readBackRefused false; a reply that
  // content refuses with FolderFilesFailure is what sets it.
  const json reply = co_await host_->call(Request{
      "/v1/folder-documents/" + *intent->attachment, "GET", std::nullopt, std::nullopt, {}});
  try {
    co_return FolderFilesHTTP::content(reply, setup_.folder, *intent->attachment).document;
  } catch (const FolderFilesFailure&) {
    intent->readBackRefused = true;
    throw;
  }
}

}  // namespace norvale
