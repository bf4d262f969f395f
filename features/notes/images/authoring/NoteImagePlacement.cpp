/*
 * Links staging records to a save through the attachment ids in its request, and from then on
 * through the edit id stored in each record. prepare must finish before the save is sent,
 * acknowledge takes its reply, and applied retires what acknowledge committed. The awaiting steps
 * write through the disk first and update the authoring's table afterwards, checking on both sides
 * of the write that source, owner and token are still current.
 */
#include "features/notes/images/authoring/NoteImagePlacement.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/images/authoring/NoteImageAuthoring.h"
#include "features/notes/images/authoring/NoteImageStagingIO.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/session/images/NativeNoteImageCancellation.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;
using State = NoteImageStagingState;

// The attachment ids a save's request inserts as image blocks.
std::set<std::string> insertedImages(const nlohmann::json& request) {
  // A set, so an image inserted by two blocks counts once. A request without an operations array
  // gives an empty set, which makes prepare pass over every record.
  std::set<std::string> ids;
  const nlohmann::json* operations = member(request, "block_operations");
  if (operations == nullptr || !operations->is_array()) return ids;
  for (const auto& operation : *operations) {
    const nlohmann::json* block = member(operation, "block");
    const std::string* action = stringAt(operation, "action");
    if (action == nullptr || *action != "INSERT" || block == nullptr || !block->is_object())
      continue;
    const std::string* kind = stringAt(*block, "kind");
    const std::string* attachment = stringAt(*block, "image_attachment_id");
    if (kind != nullptr && *kind == "IMAGE" && attachment != nullptr) ids.insert(*attachment);
  }
  return ids;
}

}  // namespace

// The first match is enough, because prepare stores the same operation and edit id in each record
// it ties during one call.
std::optional<std::string> NoteImagePlacement::operation(const NoteImageAuthoring& authoring,
                                                         const std::string& key) {
  for (const auto& [intent, record] : authoring.records_) {
    if (record.placementKey() == key) return record.placementOperation();
  }
  return std::nullopt;
}

Task<void> NoteImagePlacement::prepare(NoteImageAuthoring& authoring,
                                       const NoteSaveEnvelope& envelope) {
  const auto owner = authoring.saveOwner(envelope);
  if (!owner) co_return;
  const auto source = authoring.source_;
  const auto disk = authoring.disk_;
  const nlohmann::json request = envelope.request();
  const auto inserted = insertedImages(request);
  // Iterates over copies: the table is changed below, and other code may change it while the disk
  // write is awaited.
  std::vector<NoteImageStagingRecord> records;
  for (const auto& [intent, record] : authoring.records_) records.push_back(record);
  for (const auto& record : records) {
    const auto attachment = record.attachmentID();
    if (!attachment || !inserted.contains(*attachment)) continue;
    if (record.state() == State::placementReady) {
      const std::int64_t at = authoring.services_.wallMilliseconds();
      const std::string operation = envelope.operation();
      const std::string key = envelope.editID();
      const std::shared_ptr<const NativeNoteImageCancellation> token = authoring.cancellation_;
      if (!authoring.current(source, *owner, token)) failStaging(Kind::stale);
      const auto next = co_await disk->advance(
          record, [=](auto& r) { r.preparePlacement(operation, key, request, at); }, token);
      // The write may have outlasted the note or its owner. The table is left alone then, although
      // the disk already holds the new record.
      if (!authoring.current(source, *owner, token)) failStaging(Kind::stale);
      authoring.records_.insert_or_assign(next.intent(), next);
      continue;
    }
    // An image committed by another save may be inserted again and is skipped. Any other record
    // here that is neither in doubt nor tied to this edit id fails the save.
    if (record.state() != State::placementUnknown && record.placementKey() != envelope.editID()) {
      if (record.state() == State::committed) continue;
      failStaging(Kind::stale);
    }
    // A retry must carry the same operation, edit id and body as stored. This also covers a pass
    // that failed halfway: records already tied are only compared, and those still ready are
    // written.
    const auto* body = record.placementBody();
    if (record.placementOperation() != envelope.operation() ||
        record.placementKey() != envelope.editID() || body == nullptr ||
        canonicalJSONData(*body) != canonicalJSONData(request)) {
      failStaging(Kind::stale);
    }
  }
}

Task<void> NoteImagePlacement::acknowledge(NoteImageAuthoring& authoring,
                                           const nlohmann::json& reply,
                                           const NoteSaveEnvelope& envelope) {
  std::vector<NoteImageStagingRecord> records;
  for (const auto& [intent, record] : authoring.records_) {
    if (record.placementKey() == envelope.editID()) records.push_back(record);
  }
  // Returns before the owner is looked up, so a save without staged images cannot fail here. Once
  // records match, a missing owner is an error, whereas prepare just returns.
  if (records.empty()) co_return;
  const auto owner = authoring.saveOwner(envelope);
  if (!owner) failStaging(Kind::stale);
  const auto source = authoring.source_;
  const auto disk = authoring.disk_;
  for (const auto& record : records) {
    const auto* body = record.placementBody();
    if (record.placementOperation() != envelope.operation() || body == nullptr ||
        canonicalJSONData(*body) != envelope.requestData()) {
      failStaging(Kind::stale);
    }
    // Tested after the body comparison, so a repeated reply is still matched against the stored
    // request but writes nothing.
    if (record.state() == State::committed) continue;
    const std::shared_ptr<const NativeNoteImageCancellation> token = authoring.cancellation_;
    if (!authoring.current(source, *owner, token)) failStaging(Kind::stale);
    const auto next = co_await disk->advance(
        record, [reply](auto& r) { r.acknowledgePlacement(reply); }, token);
    if (!authoring.current(source, *owner, token)) failStaging(Kind::stale);
    authoring.records_.insert_or_assign(next.intent(), next);
  }
}

void NoteImagePlacement::applied(NoteImageAuthoring& authoring, const NoteSaveEnvelope& envelope) {
  const auto owner = authoring.saveOwner(envelope);
  if (!owner) return;
  for (const auto& [intent, record] : authoring.records_) {
    // Edit id and operation must both match, so images committed by other saves keep their staging
    // files until their own save is applied.
    if (record.state() != State::committed || record.placementKey() != envelope.editID() ||
        record.placementOperation() != envelope.operation()) {
      continue;
    }
    authoring.scope_.spawn(NoteImageAuthoring::retire(authoring, authoring.source_, *owner, record,
                                                      envelope.editID(), envelope.requestData(),
                                                      authoring.disk_, authoring.cancellation_));
  }
}

}  // namespace norvale
