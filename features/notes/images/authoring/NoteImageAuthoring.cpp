/*
 * Admits one image command at a time, runs it as a task and answers it with a COMMAND_RESULT. A
 * command passes from receive() into a job for NoteImageImportPipeline, while the work for note
 * saves goes to NoteImagePlacement; both are friends that can reach the tables kept here. Until
 * configure() has supplied source, disk and host, well-formed commands are refused. Work that
 * waits carries the source, owner key and cancellation token it began with, and current() compares
 * them with the present state so that stale work can stop.
 */
#include "features/notes/images/authoring/NoteImageAuthoring.h"

#include "base/check/ExceptionAs.h"
#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/images/authoring/NoteImageImportPipeline.h"
#include "features/notes/images/authoring/NoteImagePlacement.h"
#include "features/notes/images/authoring/NoteImageStagingIO.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/session/images/NativeNoteImageCancellation.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale {

namespace {

constexpr std::string_view kPaste = "REQUEST_IMAGE_PASTE";
constexpr std::string_view kImport = "REQUEST_IMAGE_IMPORT";

constexpr std::string_view kRetireFailed =
    "本文は保存済みですが、画像の一時原稿の整理完了を確認できません。未確定の原稿や保存済みノートを"
    "置き"
    "換えていません。（確認コード: IMAGE_STAGING_DURABILITY_FAILED）";

}  // namespace

NoteImageAuthoring::NoteImageAuthoring(Executor& mainExecutor, DiskFactory diskFactory,
                                       Services services)
    : diskFactory_(std::move(diskFactory)),
      services_(std::move(services)),
      cancellation_(std::make_shared<NativeNoteImageCancellation>()),
      scope_(mainExecutor) {}

// scope_ is the last member and so the first destroyed: the tasks it owns end while the tables
// they use still exist. The destructor itself answers no command; retire() does that.
NoteImageAuthoring::~NoteImageAuthoring() = default;

void NoteImageAuthoring::configure(std::shared_ptr<const NoteImageAuthoringSource> source,
                                   NoteImageAuthoringHost& host) {
  // Comes before the new host is stored, so a command still in flight is answered as cancelled to
  // the host that sent it. With a null source the object then stays unconfigured.
  reset();
  if (!source) return;
  // Reads source before the next line moves it away and leaves it null.
  disk_ = diskFactory_(source->installation);
  source_ = std::move(source);
  host_ = &host;
}

std::optional<NoteImageAuthoringContext> NoteImageAuthoring::context() const {
  return host_ != nullptr ? host_->authoringContext() : std::nullopt;
}

void NoteImageAuthoring::send(const std::string& type, const nlohmann::json& payload) const {
  if (host_ != nullptr) host_->sendAuthoringFrame(type, payload);
}

void NoteImageAuthoring::showStatus(const std::string& text) const {
  if (host_ != nullptr) host_->authoringStatus(text);
}

void NoteImageAuthoring::receive(const std::string& message, const nlohmann::json& payload,
                                 bool duplicate, std::optional<std::filesystem::path> file) {
  const std::string digest = crypto::sha256Hex(canonicalJSONData(payload));
  // A known id is settled before the other checks. With the same payload it gets the stored answer
  // again, or nothing while the command still runs, because its result is yet to be sent.
  if (const auto known = commandHashes_.find(message); known != commandHashes_.end()) {
    if (known->second != digest) throw BridgeFailure(BridgeFailure::Kind::badSequence);
    const auto answered = commandResults_.find(message);
    if (answered != commandResults_.end()) send("COMMAND_RESULT", answered->second);
    return;
  }
  // The validator has seen this id but the table has not, as after reset() or after a malformed
  // first frame, so there is no answer to repeat.
  if (duplicate) throw BridgeFailure(BridgeFailure::Kind::badFrame);
  const std::string* name = stringAt(payload, "name");
  const nlohmann::json* href = member(payload, "href");
  const auto selection = integer(member(payload, "selection_revision"), 0, kMaxSafeInteger);
  // href must be present and JSON null; a payload without it is malformed too.
  if (name == nullptr || (*name != kPaste && *name != kImport) || href == nullptr ||
      !href->is_null() || !selection) {
    throw BridgeFailure(BridgeFailure::Kind::badFrame);
  }
  // Stored after the checks, so a malformed frame leaves no entry, and before admission, so a
  // refused command is also answered from memory when it is repeated.
  commandHashes_[message] = digest;

  const auto shown = context();
  // An import needs an absolute file path, a paste needs none. A second paste during a running one
  // fails on flight_ and is answered REJECTED with SELECTION_CHANGED instead of throwing.
  const bool admitted = (*name == kPaste || (file && file->is_absolute())) && !flight_ && source_ &&
                        source_->current() && shown && shown->editable && disk_;
  if (!admitted) {
    commandResult(message, *name, *selection, std::nullopt,
                  NativeNoteImageFailure("SELECTION_CHANGED"));
    return;
  }
  const std::string flight = crypto::UUID::random().lowercaseString();
  // flight_ and command_ are set before the spawn, so the task finds them in place however early
  // it starts, and retire() can answer the command.
  flight_ = flight;
  command_ = Command{message, *name, *selection};
  NoteImageImportPipeline::Job job{flight, source_,         *shown,  disk_,     cancellation_,
                                   *name,  std::move(file), message, *selection};
  task_ = scope_.spawn(NoteImageImportPipeline::run(*this, std::move(job)));
}

std::optional<std::string> NoteImageAuthoring::operation(const std::string& placementKey) const {
  return NoteImagePlacement::operation(*this, placementKey);
}

Task<void> NoteImageAuthoring::prepare(const NoteSaveEnvelope& envelope) {
  return NoteImagePlacement::prepare(*this, envelope);
}

Task<void> NoteImageAuthoring::acknowledge(const nlohmann::json& reply,
                                           const NoteSaveEnvelope& envelope) {
  return NoteImagePlacement::acknowledge(*this, reply, envelope);
}

void NoteImageAuthoring::applied(const NoteSaveEnvelope& envelope) {
  NoteImagePlacement::applied(*this, envelope);
}

// Leaves out the file path and the disk, which receive() checks when the drop arrives, so true
// here is no promise of admission.
bool NoteImageAuthoring::canDrop() const {
  if (flight_ || !source_ || !source_->current()) return false;
  const auto shown = context();
  return shown && shown->editable;
}

// Clears the flight and installs a fresh token before answering, because the answer goes through
// the host, which may re-enter with a new command. That command must find no flight and a token
// that is not cancelled.
void NoteImageAuthoring::retire() {
  cancellation_->cancel();
  task_.cancel();
  task_ = TaskHandle();
  flight_.reset();
  cancellation_ = std::make_shared<NativeNoteImageCancellation>();
  // The exchange empties command_ first, so a nested retire() cannot answer the same command
  // twice.
  if (auto command = std::exchange(command_, std::nullopt)) {
    commandResult(command->message, command->name, command->selection, std::nullopt,
                  NativeNoteImageFailure("USER_CANCELED"));
  }
}

void NoteImageAuthoring::reset() {
  // Must come first: it needs host_ for the last answer and writes to commandResults_, which is
  // cleared below.
  retire();
  source_.reset();
  disk_.reset();
  host_ = nullptr;
  records_.clear();
  commandHashes_.clear();
  commandResults_.clear();
}

bool NoteImageAuthoring::current(
    const std::shared_ptr<const NoteImageAuthoringSource>& source, const std::string& ownerKey,
    const std::shared_ptr<const NativeNoteImageCancellation>& cancellation) const {
  if (cancellation->isCancelled()) return false;
  // Compares the pointers, not the contents: work from before a reconfiguration is stale even if
  // the new source holds equal values.
  if (!source_ || source_ != source || !source->current()) return false;
  const auto shown = context();
  // The key leaves out the revisions, so "s|h|n" still matches after an edit, while another nonce
  // makes the work stale.
  return shown && shown->ownerKey() == ownerKey;
}

void NoteImageAuthoring::commandResult(const std::string& message, const std::string& name,
                                       std::int64_t selection,
                                       const std::optional<nlohmann::json>& attachment,
                                       const std::optional<NativeNoteImageFailure>& failure) {
  // An attachment decides for SUCCESS whatever the failure says; with neither an attachment nor
  // USER_CANCELED the status stays REJECTED.
  std::string status = "REJECTED";
  if (attachment) {
    status = "SUCCESS";
  } else if (failure && failure->code() == "USER_CANCELED") {
    status = "CANCELED";
  }
  const nlohmann::json payload = {
      {"command_message_id", message},
      {"name", name},
      {"selection_revision", selection},
      {"status", status},
      {"attachment", attachment ? *attachment : nlohmann::json(nullptr)},
      {"error_code", failure ? nlohmann::json(failure->code()) : nlohmann::json(nullptr)}};
  // Stored before sending, so a repeat that arrives while the host handles the frame already finds
  // its answer.
  commandResults_[message] = payload;
  send("COMMAND_RESULT", payload);
  // A cancellation reaches the page but not the status line.
  if (failure && failure->code() != "USER_CANCELED") showStatus(failure->message());
}

// The editor document the save belongs to, when the authoring is configured
// for it: its owner key.
std::optional<std::string> NoteImageAuthoring::saveOwner(const NoteSaveEnvelope& envelope) const {
  if (!source_ || !disk_ || !source_->current()) return std::nullopt;
  const auto shown = context();
  if (!shown) return std::nullopt;
  const auto& owner = envelope.owner();
  // The envelope is matched by session, handle and kind; the nonce in the returned key is that of
  // the document on screen.
  if (owner.sessionID != shown->session || owner.documentHandle != shown->handle ||
      rawValue(owner.kind) != rawValue(shown->kind)) {
    return std::nullopt;
  }
  return shown->ownerKey();
}

// One committed record's retirement. The task belongs to the authoring's
// scope, so it cannot outlive the object.
Task<void> NoteImageAuthoring::retire(NoteImageAuthoring& authoring,
                                      std::shared_ptr<const NoteImageAuthoringSource> source,
                                      std::string owner, NoteImageStagingRecord record,
                                      std::string editID, std::string requestData,
                                      std::shared_ptr<NoteImageStagingIO> disk,
                                      std::shared_ptr<const NativeNoteImageCancellation> token) {
  if (!authoring.current(source, owner, token)) co_return;
  const auto* body = record.placementBody();
  // Only the placement whose canonical body equals the request data is cleared; a record that has
  // since taken another body is left alone.
  if (body == nullptr || canonicalJSONData(*body) != requestData) co_return;
  bool retired = false;
  try {
    co_await disk->retireCommitted(record, token);
    retired = true;
  } catch (...) {
    // Whatever failed, the record stays committed here and on disk: the
    // user is told the note is saved but the image draft was not cleared.
  }
  // The document may have changed during the wait, and neither the message nor the erasure may
  // then touch the new one. Both outcomes pass this check.
  if (!authoring.current(source, owner, token)) co_return;
  if (!retired) {
    authoring.showStatus(std::string(kRetireFailed));
    co_return;
  }
  const auto found = authoring.records_.find(record.intent());
  // Looked up afresh after the wait, since the entry may be gone or may hold a different placement
  // under the same intent.
  if (found != authoring.records_.end() && found->second.placementKey() == editID) {
    authoring.records_.erase(found);
  }
}

NativeNoteImageFailure NoteImageAuthoring::failureOf(const std::exception_ptr& error) {
  // A staging failure keeps its own code; other errors are left to classify().
  if (const auto* staging = exceptionAs<NoteImageStagingFailure>(error))
    return NativeNoteImageFailure(std::string(staging->code()));
  return NativeNoteImageFailure::classify(error);
}

}  // namespace norvale
