/*
 * Answers the page's image requests and keeps at most one preview record per block. receive()
 * replays or drops known message ids, checks the rest against the host's current context and
 * routes them to release(), preview() or output(), whose results go out through answer(). records_
 * decides which preview callbacks still count, and outputs_ holds running copies and downloads so
 * that retire() can cancel them. Requests pass the selection checks only after configure() has
 * supplied a host and a source. Host calls may re-enter, so state is detached or updated before
 * them and looked up again afterwards.
 */
#include "features/notes/images/actions/NativeNoteImageEditor.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/async/Executor.h"
#include "base/crypto/Sha256.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/images/actions/NativeNoteImageOutput.h"
#include "features/notes/images/actions/NativeNoteImagePool.h"
#include "features/notes/images/actions/NativeNoteImageReady.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "features/session/images/NativeNoteImageWire.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kChanged[] = "SELECTION_CHANGED";

}  // namespace

// State of one request. Records are compared by pointer: a newer request for the same block makes
// a new Record, which is how callbacks of the old one learn that they are late.
struct NativeNoteImageEditor::Record {
  std::string message;
  std::string block;
  // Context identity when the request arrived, such as "session|handle|nonce|7|3"; empty if no
  // document was current.
  std::string context;
  std::int64_t revision = 0;
  // The pool's name for the preview, stored once the pool's preview() returns, so a callback run
  // inside that call does not find it yet.
  std::optional<std::string> owner;
  // Present only while the page holds a live token. Clearing it is what keeps a revocation from
  // being sent twice.
  std::optional<std::string> token;
  // Tells withdraw() whether the page still waits for a result or already has one.
  bool complete = false;
};

// The scheme object is made once here and only refilled by configure(), so scheme() names the same
// object across notes.
NativeNoteImageEditor::NativeNoteImageEditor(Executor& executor, Services services)
    : executor_(executor),
      services_(std::move(services)),
      scheme_(std::make_shared<NativeNoteImageScheme>()),
      scope_(executor) {}

NativeNoteImageEditor::~NativeNoteImageEditor() = default;

// Asks the host again on every call, so two calls may differ; a series of checks should use one
// returned copy. After reset() the host is still set, and bound_ alone hides its document.
std::optional<NativeNoteImageEditorContext> NativeNoteImageEditor::currentContext() const {
  if (host_ == nullptr || !bound_) return std::nullopt;
  return host_->imageContext();
}

// Tests the host but not bound_, so answers still reach the page after reset().
void NativeNoteImageEditor::send(const std::string& type, const json& payload) const {
  if (host_ != nullptr) host_->sendImageFrame(type, payload);
}

// Empty means no current document. A real identity holds four separators and so is never empty.
std::string NativeNoteImageEditor::contextIdentity() const {
  const std::optional<NativeNoteImageEditorContext> context = currentContext();
  return context ? context->identity() : "";
}

void NativeNoteImageEditor::configure(std::weak_ptr<NativeNoteImagePool> pool,
                                      std::shared_ptr<NativeNoteImageSource> source,
                                      NativeNoteImageEditorHost& host) {
  // Must come before the members change, so that withdrawals go to the previous host and pool.
  retire(true);
  pool_ = pool;
  source_ = std::move(source);
  host_ = &host;
  bound_ = true;
  scheme_->pool = pool;
  // The scheme is shared and may outlive the editor; the weak pointer then makes every lookup find
  // nothing.
  const WeakPtr<NativeNoteImageEditor> weak = weakFactory_.weakPtr();
  scheme_->resolve = [weak](const std::string& token,
                            std::uint64_t view) -> std::optional<std::string> {
    return weak ? weak->resolve(token, view) : std::nullopt;
  };
}

// Compares contexts at lookup time, so a local edit cuts off a token at once, even before
// refresh() has removed its record.
std::optional<std::string> NativeNoteImageEditor::resolve(const std::string& token,
                                                          std::uint64_t view) const {
  if (host_ == nullptr || !bound_ || !source_) return std::nullopt;
  const std::optional<NativeNoteImageEditorContext> context = currentContext();
  if (!context || !host_->imageWebViewCurrent(view) || !source_->current || !source_->current())
    return std::nullopt;
  const std::string identity = context->identity();
  // A record without a token matches no string, not even an empty one, so a pending preview cannot
  // be resolved.
  for (const auto& [block, record] : records_)
    if (record->context == identity && record->token == token) return record->owner;
  return std::nullopt;
}

void NativeNoteImageEditor::reset() {
  retire(true);
  source_.reset();
  bound_ = false;
  scheme_->resolve = nullptr;
}

void NativeNoteImageEditor::receive(const std::string& messageID, const json& payload,
                                    bool duplicate) {
  // Only the digest is remembered per message id, enough to tell a re-delivery from a reused id.
  const std::string digest = crypto::sha256Hex(canonicalJSONData(payload));
  // An id that is known but has no cached answer gets nothing here: a request still running will
  // send its own result later.
  if (const auto known = requestHashes_.find(messageID); known != requestHashes_.end()) {
    if (known->second != digest) throw BridgeFailure(BridgeFailure::Kind::badSequence);
    const auto cached = cache_.find(messageID);
    if (cached != cache_.end()) send("NOTE_IMAGE_RESULT", *cached->second);
    return;
  }
  // Returns before the id is recorded, so it can still arrive later as a new request.
  if (duplicate) return;
  // Recorded before validation, so even a malformed request uses up its id.
  requestHashes_[messageID] = digest;
  if (!NativeNoteImageWire::request(payload)) return;
  const std::string* block = stringAt(payload, "block_id");
  const std::optional<std::int64_t> revision =
      integer(member(payload, "note_revision"), 0, kMaxSafeInteger);
  if (block == nullptr || !revision) return;

  auto record = std::make_shared<Record>();
  record->message = messageID;
  record->block = *block;
  record->revision = *revision;
  record->context = contextIdentity();
  const std::string action = *stringAt(payload, "action");
  // Handled ahead of the selection checks, so the page can let a preview go after the document has
  // changed.
  if (action == "RELEASE_PREVIEW") {
    release(record, payload);
    return;
  }

  // The selection checks: any that fails reads as a changed selection of
  // a preview, whatever was asked.
  const auto refuse = [&] {
    // Labelled PREVIEW, a refused copy puts no text on the status line; and as this record is not
    // in records_, no preview notice follows either.
    const NativeNoteImageFailure failure(kChanged);
    answer(record, "PREVIEW", nullptr, &failure);
  };
  const std::optional<NativeNoteImageEditorContext> context = currentContext();
  if (!context || !source_ || !source_->current || !source_->current()) return refuse();
  const std::optional<std::int64_t> local =
      integer(member(payload, "local_revision"), 0, kMaxSafeInteger);
  // A missing or out-of-range local revision is an empty optional, which equals no number and is
  // refused. With the context at 7 and 3, a request for 7 and 2 fails here.
  if (*revision != context->revision || local != context->localRevision) return refuse();
  // Points into the local copy of the context, so it is valid only during this call.
  const json* found = nullptr;
  if (context->blocks.is_array())
    for (const json& candidate : context->blocks) {
      const std::string* id = candidate.is_object() ? stringAt(candidate, "id") : nullptr;
      if (id != nullptr && *id == *block) {
        found = &candidate;
        break;
      }
    }
  if (found == nullptr) return refuse();
  const std::string* kind = stringAt(*found, "kind");
  const std::string* asset = stringAt(*found, "image_attachment_id");
  if (kind == nullptr || *kind != "IMAGE" || asset == nullptr) return refuse();
  std::optional<NativeNoteImageLocator> locator;
  // Identifiers the locator rejects count as a changed selection; exceptions of other types pass
  // through.
  try {
    locator =
        NativeNoteImageLocator::make(context->meeting, context->kind, *revision, *block, *asset);
  } catch (const NativeNoteImageFailure&) {
    return refuse();
  }
  if (pool_.expired() || !source_) return refuse();
  if (action == "COPY" || action == "DOWNLOAD") return output(action, *locator, record, *context);
  preview(record, *locator, *found);
}

// `record` is the release request itself, while the preview is the block's entry in records_. The
// answer is DONE even if token or revision did not match and nothing was released.
void NativeNoteImageEditor::release(const std::shared_ptr<Record>& record, const json& payload) {
  const auto found = records_.find(record->block);
  const std::string* expected = stringAt(payload, "expected_preview_token");
  if (found != records_.end() && found->second->token && expected != nullptr &&
      *found->second->token == *expected && found->second->revision == record->revision) {
    const std::shared_ptr<Record> held = found->second;
    // Erased before the pool is told, so a revoked callback finds no held record and the page gets
    // no revocation for a preview it gave up.
    records_.erase(found);
    if (held->owner)
      if (const std::shared_ptr<NativeNoteImagePool> pool = pool_.lock())
        pool->release(*held->owner, held->token);
  }
  answer(record, "RELEASE_PREVIEW", nullptr, nullptr);
}

// Callers take the record out of records_ first. The pool's callbacks then ignore it, and this
// method alone informs the page.
void NativeNoteImageEditor::withdraw(const std::shared_ptr<Record>& record) {
  if (record->owner)
    if (const std::shared_ptr<NativeNoteImagePool> pool = pool_.lock())
      pool->retire(*record->owner, NativeNoteImagePool::kUnavailableReason);
  // An answered record without a token had failed or was already revoked, so nothing is sent.
  if (record->complete) {
    if (record->token)
      send("NOTE_IMAGE_REVOKED", json{{"preview_token", *record->token},
                                      {"block_id", record->block},
                                      {"note_revision", record->revision},
                                      {"error_code", kChanged}});
  } else {
    const NativeNoteImageFailure failure(kChanged);
    answer(record, "PREVIEW", nullptr, &failure);
  }
}

void NativeNoteImageEditor::preview(const std::shared_ptr<Record>& record,
                                    const NativeNoteImageLocator& locator, const json& block) {
  if (const auto previous = records_.find(record->block); previous != records_.end()) {
    const std::shared_ptr<Record> replaced = previous->second;
    records_.erase(previous);
    withdraw(replaced);
  }
  // Stored before the pool is asked, because held() would drop a callback that ran during that
  // call.
  records_[record->block] = record;
  const std::shared_ptr<NativeNoteImagePool> pool = pool_.lock();
  if (!pool) return;

  const WeakPtr<NativeNoteImageEditor> weak = weakFactory_.weakPtr();
  const std::weak_ptr<Record> weakRecord = record;
  const std::string blockID = record->block;
  // Each callback first checks that its record is still the block's.
  const auto held = [weak, weakRecord, blockID]() -> std::shared_ptr<Record> {
    const std::shared_ptr<Record> record = weakRecord.lock();
    if (!weak || !record) return nullptr;
    const auto found = weak->records_.find(blockID);
    return found != weak->records_.end() && found->second == record ? record : nullptr;
  };
  auto current = [weak, held] {
    const std::shared_ptr<Record> record = held();
    // The empty test is needed because two missing documents would compare as equal.
    return record != nullptr && weak->contextIdentity() == record->context &&
           !record->context.empty();
  };
  auto ready = [weak, held](const NativeNoteImageReady& image) {
    const std::shared_ptr<Record> record = held();
    if (!record) return;
    // Set before answering, so the token already resolves when the page reacts to the result.
    record->token = image.token;
    weak->answer(record, "PREVIEW", &image, nullptr);
  };
  auto failed = [weak, held](const NativeNoteImageFailure& failure) {
    const std::shared_ptr<Record> record = held();
    if (!record) return;
    weak->answer(record, "PREVIEW", nullptr, &failure);
  };
  auto revoked = [weak, held](const std::string& reason) {
    const std::shared_ptr<Record> record = held();
    if (!record || !record->token) return;
    const std::string token = *record->token;
    // Cleared before sending, so a withdrawal re-entered from the host does not revoke the token
    // again.
    record->token.reset();
    weak->send("NOTE_IMAGE_REVOKED", json{{"preview_token", token},
                                          {"block_id", record->block},
                                          {"note_revision", record->revision},
                                          {"error_code", reason}});
  };
  record->owner = pool->preview(locator, source_, block, std::move(current), std::move(ready),
                                std::move(failed), std::move(revoked));
}

void NativeNoteImageEditor::output(const std::string& action, const NativeNoteImageLocator& locator,
                                   const std::shared_ptr<Record>& record,
                                   const NativeNoteImageEditorContext& context) {
  // Refused under the action asked for, so the message also reaches the status line.
  if (!context.outputsAllowed) {
    const NativeNoteImageFailure failure("ACCESS_REVOKED");
    answer(record, action, nullptr, &failure);
    return;
  }
  const WeakPtr<NativeNoteImageEditor> weak = weakFactory_.weakPtr();
  const std::string identity = context.identity();
  // Everything is passed as a parameter, which the coroutine frame copies. Captures would live in
  // `run`, which is gone once output() returns.
  auto run = [](WeakPtr<NativeNoteImageEditor> weak, std::shared_ptr<Record> record,
                std::string action, NativeNoteImageLocator locator,
                std::string identity) -> Task<void> {
    if (!weak) co_return;
    NativeNoteImageEditor& self = *weak;
    // Held for the whole task, so a later configure() cannot swap the source under a running
    // output.
    const std::shared_ptr<NativeNoteImageSource> source = self.source_;
    const Executor* executor = &self.executor_;
    NativeNoteImageOutput::Request request{
        action,
        locator,
        source,
        self.pool_,
        self.host_ != nullptr ? self.host_->imageSaveChooser() : nullptr,
        self.services_.clipboard,
        self.services_.decoder,
        [weak, identity, source] {
          return weak && weak->contextIdentity() == identity && source && source->current &&
                 source->current();
        },
        [executor] {
          // Uptime as seconds in a double: 1500 ms becomes 1.5.
          return std::chrono::duration<double>(executor->clock().now(ClockKind::uptime)).count();
        }};
    std::exception_ptr error;
    try {
      co_await NativeNoteImageOutput::perform(std::move(request));
    } catch (...) {
      // Cancellation is caught too, so an output cancelled while its context is unchanged still
      // gets an answer.
      error = std::current_exception();
    }
    // `self` is not used past the co_await, as the editor may be gone; only `weak` is.
    if (weak && weak->contextIdentity() == identity) {
      if (error) {
        const NativeNoteImageFailure failure = NativeNoteImageFailure::classify(error);
        weak->answer(record, action, nullptr, &failure);
      } else {
        weak->answer(record, action, nullptr, nullptr);
      }
    }
    // Tested again because answer() calls the host, which may have destroyed the editor.
    if (weak) weak->outputs_.erase(record->message);
  };
  outputs_[record->message] = scope_.spawn(run(weak, record, action, locator, identity));
}

void NativeNoteImageEditor::answer(const std::shared_ptr<Record>& record, const std::string& action,
                                   const NativeNoteImageReady* ready,
                                   const NativeNoteImageFailure* failure) {
  // Set before sending, so a re-entrant withdraw() does not answer a second time.
  record->complete = true;
  std::string status = "DONE";
  if (ready != nullptr)
    status = "READY";
  else if (failure != nullptr)
    status = failure->code() == "USER_CANCELED" ? "CANCELED" : "REJECTED";
  // The local pointer keeps the payload alive if a re-entrant retire(true) empties the cache
  // during the send.
  auto payload = std::make_shared<const json>(
      json{{"request_message_id", record->message},
           {"action", action},
           {"block_id", record->block},
           {"note_revision", record->revision},
           {"status", status},
           {"preview", ready != nullptr ? ready->wire() : json(nullptr)},
           {"error_code", failure != nullptr ? json(failure->code()) : json(nullptr)}});
  cache_[record->message] = payload;
  // The callbacks below may re-enter; the editor may go inside them.
  const WeakPtr<NativeNoteImageEditor> weak = weakFactory_.weakPtr();
  send("NOTE_IMAGE_RESULT", *payload);
  if (!weak) return;
  if (action == "PREVIEW") {
    const auto found = records_.find(record->block);
    // The page has its result by now; the notice is given only if the record is still the block's
    // and its document is unchanged.
    if (found == records_.end() || found->second != record || host_ == nullptr || !bound_ ||
        contextIdentity() != record->context || !source_ || !source_->current ||
        !source_->current())
      return;
    if (failure != nullptr)
      host_->imagePreviewNotice(PreviewNotice{true, record->message, record->context, record->block,
                                              failure->code(), failure->message()});
    else if (ready != nullptr)
      host_->imagePreviewNotice(
          PreviewNotice{false, record->message, record->context, record->block, "", ""});
  } else if (failure != nullptr && host_ != nullptr) {
    // A cancelled save dialog comes this way too.
    host_->imageStatus(failure->message());
  }
}

void NativeNoteImageEditor::refresh() {
  const std::string identity = contextIdentity();
  // Collected first and withdrawn after the loop, since a re-entrant host call could change
  // records_ and invalidate the iterator.
  std::vector<std::shared_ptr<Record>> stale;
  for (auto it = records_.begin(); it != records_.end();) {
    if (identity.empty() || it->second->context != identity) {
      stale.push_back(it->second);
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& record : stale) withdraw(record);
}

void NativeNoteImageEditor::retire(bool clearCache) {
  std::map<std::string, TaskHandle> outputs;
  // Both maps are swapped into locals before their entries are acted on, so re-entrant calls find
  // them empty and cannot disturb the loops.
  outputs.swap(outputs_);
  for (const auto& [message, handle] : outputs) handle.cancel();
  std::map<std::string, std::shared_ptr<Record>> records;
  records.swap(records_);
  for (const auto& [block, record] : records) withdraw(record);
  // Comes last because withdraw() may add answers to the cache. Both maps go together: a hash
  // without its answer would leave a re-delivery silent.
  if (clearCache) {
    cache_.clear();
    requestHashes_.clear();
  }
}

}  // namespace norvale
