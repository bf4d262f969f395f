/*
 * Fetches the bytes of a chosen image and takes a staged record through the begin, upload and
 * complete calls until it can be placed. Around each call the record changes twice by way of
 * advance(): to an "unknown" state before sending and to an acknowledged one after the reply. A
 * record left midway thus still tells which call to repeat, with the key it holds. Much can change
 * during an await, so the binding is checked again before its result is used.
 */
#include "features/notes/images/authoring/NoteImageAttachmentUpload.h"

#include <nlohmann/json.hpp>

#include "features/notes/images/authoring/NoteImageAuthoring.h"
#include "features/notes/images/authoring/NoteImageAuthoringSource.h"
#include "features/notes/images/authoring/NoteImageStagingIO.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;
using State = NoteImageStagingState;

// The type is read from the leading bytes, not from a file name. Each length test comes first, so
// short input is never read past its end: two bytes fail both tests and are refused.
std::string mediaTypeOf(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() >= 8 && std::equal(std::begin(png), std::end(png), bytes.begin())) {
    return "image/png";
  }
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return "image/jpeg";
  }
  failStaging(Kind::invalidMedia);
}

}  // namespace

void NoteImageAttachmentUpload::requireCurrent(const Binding& binding) {
  if (!binding.authoring.current(binding.source, binding.identity, binding.cancellation)) {
    failStaging(Kind::stale);
  }
}

// Checked before the step, so a stale binding changes nothing, and after it, so the shared map is
// left alone if the binding went stale meanwhile. `record` itself isn't changed: callers must go
// on with the returned one.
Task<NoteImageStagingRecord> NoteImageAttachmentUpload::advance(
    const Binding& binding, const NoteImageStagingRecord& record,
    NoteImageStagingIO::Change change) {
  requireCurrent(binding);
  auto next = co_await binding.disk->advance(record, std::move(change), binding.cancellation);
  requireCurrent(binding);
  binding.authoring.records_.insert_or_assign(next.intent(), next);
  co_return next;
}

// The binding is taken by value so that it lives in the coroutine's own frame across the awaits.
Task<PastedImage> NoteImageAttachmentUpload::pick(Binding binding, std::string name,
                                                  std::optional<std::filesystem::path> file) {
  if (name == "REQUEST_IMAGE_PASTE") {
    auto& pasteboard = *binding.authoring.services_.pasteboard;
    // A different count after the read means that something else was copied meanwhile, and the
    // image may not be the one the user meant.
    const auto before = pasteboard.changeCount();
    auto image = co_await pasteboard.image();
    if (!image) failStaging(Kind::invalidMedia);
    if (pasteboard.changeCount() != before) failStaging(Kind::stale);
    requireCurrent(binding);
    // An image of exactly the limit passes.
    if (static_cast<std::int64_t>(image->bytes.size()) > NoteImageStagingLimits::source) {
      failStaging(Kind::size);
    }
    co_return std::move(*image);
  }
  if (!file) failStaging(Kind::stale);
  requireCurrent(binding);
  auto bytes = co_await binding.disk->readImport(*file, binding.cancellation);
  // Worked out before the next line moves the bytes away.
  std::string mediaType = mediaTypeOf(bytes);
  co_return PastedImage{std::move(bytes), std::move(mediaType)};
}

Task<nlohmann::json> NoteImageAttachmentUpload::metadata(Binding binding,
                                                         NoteImageStagingRecord record) {
  const auto receipt = record.completeReceipt();
  // The receipt supplies both the attachment's id and the version to ask for.
  if (!receipt) failStaging(Kind::corrupt);
  const bool enhanced = record.scope().kind() == NoteImageDocumentKind::enhanced;
  ServiceQuery query = {
      {"meeting_id", binding.source->meeting},
      {"kind", enhanced ? "ENHANCED" : "RAW"},
      {"expected_version", std::to_string(receipt->version())},
      {"expected_generation", "1"},
  };
  co_return co_await binding.source->call("/v1/attachments/" + receipt->id() + "/image-metadata",
                                          "GET", std::nullopt, std::nullopt, std::move(query));
}

Task<NoteImageStagingRecord> NoteImageAttachmentUpload::complete(Binding binding,
                                                                 NoteImageStagingRecord record) {
  const auto now = binding.authoring.services_.wallMilliseconds;
  record.canResume(now());
  int passes = 0;
  // From `ready`, three passes each get one call acknowledged (begin, upload, complete), and the
  // fourth finds `completeAck` and returns.
  while (true) {
    requireCurrent(binding);
    const State before = record.state();
    // A record resumed in an "unknown" state skips this and sends the same call again under its
    // old key.
    if (before == State::ready || before == State::beginAck || before == State::uploadAck) {
      const std::int64_t at = now();
      record = co_await advance(binding, record, [at](auto& r) { r.markDispatch(at); });
    }
    nlohmann::json reply;
    switch (record.state()) {
      case State::beginUnknown:
        reply = co_await binding.source->call("/v1/attachments", "POST", record.beginBody(),
                                              record.beginKey(), {});
        break;
      case State::uploadUnknown: {
        const auto id = record.attachmentID();
        if (!id) failStaging(Kind::corrupt);
        std::string data = co_await binding.disk->uploadData(record, binding.cancellation);
        // Reading the data took an await, so the binding is checked once more before anything is
        // sent.
        requireCurrent(binding);
        reply = co_await binding.source->upload(*id, std::move(data), record.uploadKey());
        break;
      }
      case State::completeUnknown: {
        const auto id = record.attachmentID();
        const auto* body = record.completeBody();
        if (!id || body == nullptr) failStaging(Kind::corrupt);
        reply = co_await binding.source->call("/v1/attachments/" + *id + "/complete", "POST", *body,
                                              record.completeKey(), {});
        break;
      }
      // The service's metadata is fetched and accepted before the record counts as ready to place.
      case State::completeAck: {
        const auto verified = co_await metadata(binding, record);
        co_return co_await advance(binding, record,
                                   [verified](auto& r) { r.acceptVerifiedMetadata(verified); });
      }
      // Already past the upload, so the record goes back unchanged and nothing is sent.
      case State::placementReady:
      case State::placementUnknown:
      case State::committed:
        co_return record;
      default:
        failStaging(Kind::corrupt);
    }
    // A reply that arrives too late is dropped; the record stays "unknown" and the call can be
    // repeated.
    requireCurrent(binding);
    const NoteImageAttachmentReceipt receipt(reply);
    NoteImageStagingIO::Change acknowledge;
    // The state is still the one the call was sent from, as only advance() replaces the record.
    switch (record.state()) {
      case State::beginUnknown:
        acknowledge = [receipt](auto& r) { r.acknowledgeBegin(receipt); };
        break;
      case State::uploadUnknown:
        acknowledge = [receipt](auto& r) { r.acknowledgeUpload(receipt); };
        break;
      case State::completeUnknown:
        acknowledge = [receipt](auto& r) { r.acknowledgeComplete(receipt); };
        break;
      default:
        failStaging(Kind::corrupt);
    }
    record = co_await advance(binding, record, std::move(acknowledge));
    // Reached only by a fourth acknowledged call, which a record that moves forward never needs;
    // it stops an endless loop.
    if (passes == 3) failStaging(Kind::corrupt);
    ++passes;
  }
}

}  // namespace norvale
