/*
 * Keeps the progress of one staged image as a JSON document and moves it through a fixed order of
 * states. A request step goes to an "unknown" state before sending and to an acknowledged one once
 * its receipt is taken, so a stored record shows what may be in flight. Changes work on a copy
 * that is validated whole before it replaces the shared document. An unknown step can be discarded
 * and later resumed where the receipts end, while a record with nothing in flight can be rejected.
 * The same order is applied to pairs of records when one is to replace another.
 */
#include "features/notes/images/staging/NoteImageStagingRecord.h"

#include <nlohmann/json.hpp>

#include "base/async/SerialQueue.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Sha256.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "features/notes/images/staging/NoteImageAttachmentState.h"
#include "features/notes/images/staging/NoteImageStagingDocument.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using State = NoteImageStagingState;
using Kind = NoteImageStagingFailure::Kind;

// Fields not reached yet hold JSON null, which comes back as nothing, the same as an absent
// member.
std::optional<std::string> optionalText(const json& value, std::string_view key) {
  const std::string* text = stringAt(value, key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

// The pointer leads into the given document and lives no longer than it does; a member that is
// still null gives a null pointer.
const json* optionalObject(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

// The states in which no request has an open outcome. Rejection is limited to these; an unknown
// state has to go through discarded instead.
bool hasNothingInFlight(State state) {
  return state == State::ready || state == State::beginAck || state == State::uploadAck ||
         state == State::completeAck || state == State::placementReady;
}

// Holds the moves that depend on the state alone. Leaving discarded depends on the receipts and
// rejection on hasNothingInFlight(), so permitsSuccessor() tests both separately. An empty list
// means that no ordinary step leads on.
std::vector<State> successorsOf(State state) {
  switch (state) {
    case State::ready:
      return {State::beginUnknown};
    case State::beginUnknown:
      return {State::beginAck, State::discarded};
    case State::beginAck:
      return {State::uploadUnknown};
    case State::uploadUnknown:
      return {State::uploadAck, State::discarded};
    case State::uploadAck:
      return {State::completeUnknown};
    case State::completeUnknown:
      return {State::completeAck, State::discarded};
    case State::completeAck:
      return {State::placementReady};
    case State::placementReady:
      return {State::placementUnknown};
    case State::placementUnknown:
      return {State::committed, State::discarded};
    default:
      return {};
  }
}

bool signatureMatches(std::span<const std::uint8_t> source, std::string_view mediaType) {
  static constexpr std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
  std::span<const std::uint8_t> signature;
  if (mediaType == "image/png") {
    signature = png;
  } else if (mediaType == "image/jpeg") {
    signature = jpeg;
  } else {
    return false;
  }
  // The size is compared first so that std::equal cannot read past a short source: two bytes can
  // never match the three of JPEG.
  return source.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), source.begin());
}

// Two stored values are the same when their canonical texts are; strings
// (the 28 MB image among them) are compared as they are, which is the same.
bool sameStored(const json& left, const json& right) {
  if (left.is_string() && right.is_string()) {
    return left.get_ref<const std::string&>() == right.get_ref<const std::string&>();
  }
  return canonicalJSONData(json::array({left})) == canonicalJSONData(json::array({right}));
}

// A document shared by the record values that hold it. One that carries a
// large image is freed on a thread of its own: its last holder is often the
// main loop, where handing tens of megabytes back to the system takes
// milliseconds.
std::shared_ptr<const json> sharedDocument(json document) {
  // Measured on the Base64 text: 1,048,576 characters stand for about 786,000 image bytes. Smaller
  // documents are freed wherever their last holder lets go.
  constexpr std::size_t kLarge = 1 << 20;
  const json* source = member(document, "source_base64");
  if (source == nullptr || !source->is_string() ||
      source->get_ref<const std::string&>().size() < kLarge)
    return std::make_shared<const json>(std::move(document));
  return std::shared_ptr<const json>(new json(std::move(document)), [](const json* large) {
    // Never destroyed, so a record outliving the statics can still go.
    static SerialQueue& releaser = *new SerialQueue("note-image-release");
    // The task does nothing itself. It owns the document through its capture, so the memory goes
    // when the queue is done with the task.
    releaser.post([held = std::shared_ptr<const json>(large)] {});
  });
}

}  // namespace

NoteImageStagingRecord::NoteImageStagingRecord(NoteImageStagingScope scope, std::string intent,
                                               std::shared_ptr<const json> value)
    : scope_(std::move(scope)), intent_(std::move(intent)), value_(std::move(value)) {
  NoteImageStagingDocument::validate(*value_, scope_, intent_);
}

NoteImageStagingRecord::NoteImageStagingRecord(std::span<const std::uint8_t> data,
                                               const NoteImageStagingScope& scope,
                                               const std::string& intent)
    : scope_(scope), intent_(intent) {
  try {
    // The document is shared before it is validated, so a large one that is then refused is also
    // freed through the release queue.
    value_ = sharedDocument(NoteImageStagingJSON::parse(data, NoteImageStagingLimits::record));
    NoteImageStagingDocument::validate(*value_, scope_, intent_);
  } catch (const NoteImageStagingFailure&) {
    throw;
  } catch (...) {
    // A stored document that fails the writer or the note check is damaged.
    failStagingCorrupt();
  }
}

NoteImageStagingRecord NoteImageStagingRecord::initial(
    const NoteImageStagingScope& scope, const std::string& intent,
    std::span<const std::uint8_t> source, std::string_view mediaType, std::int64_t createdAt,
    const std::string& beginKey, const std::string& uploadKey, const std::string& completeKey) {
  // The lifetime is subtracted from the maximum instead of being added to the time, so the test
  // itself cannot overflow and the expiry computed below stays within kMaxSafeInteger. An image of
  // exactly 20,971,520 bytes still passes.
  if (createdAt < 0 || createdAt > kMaxSafeInteger - NoteImageStagingLimits::lifetimeMilliseconds ||
      source.empty() || static_cast<std::int64_t>(source.size()) > NoteImageStagingLimits::source) {
    failStaging(Kind::size);
  }
  if (!signatureMatches(source, mediaType)) failStaging(Kind::invalidMedia);
  const bool raw = scope.kind() == NoteImageDocumentKind::raw;
  json document = json::object();
  // Gives the document every name of its kind from the start, as null. Later code relies on this:
  // resumeState() dereferences members without testing for absence, and permitsSuccessor() reads
  // them with at().
  for (auto name : NoteImageStagingDocument::names(scope.kind()))
    document[std::string(name)] = nullptr;
  const std::string sha = crypto::sha256Hex(source);
  const auto bytes = static_cast<std::int64_t>(source.size());
  // Built once and stored with its digest, so beginBody() returns this same object whenever the
  // request is needed. Only PNG and JPEG got past the signature check, which is why whatever is
  // not PNG can be named "image.jpg".
  const json beginBody = {{"workspace_id", scope.workspace()},
                          {"owner_kind", ownerKind(scope.kind())},
                          {"owner_id", scope.note()},
                          {"filename", mediaType == "image/png" ? "image.png" : "image.jpg"},
                          {"media_type", mediaType},
                          {"bytes", bytes},
                          {"sha256", sha},
                          {"snapshot_context", nullptr}};
  document["schema_version"] = raw ? 1 : 2;
  document["purpose"] = NoteImageStagingDocument::purpose;
  document["client_intent_id"] = intent;
  document["canonical_origin"] = scope.origin();
  document["actor_id"] = scope.actor();
  document["workspace_id"] = scope.workspace();
  document["meeting_id"] = scope.meeting();
  document["created_at"] = createdAt;
  document["expires_at"] = createdAt + NoteImageStagingLimits::lifetimeMilliseconds;
  document["source_media_type"] = mediaType;
  document["source_bytes"] = bytes;
  document["source_sha256"] = sha;
  document["source_base64"] =
      crypto::base64(std::string_view(reinterpret_cast<const char*>(source.data()), source.size()));
  document["begin_key"] = beginKey;
  document["upload_key"] = uploadKey;
  document["complete_key"] = completeKey;
  document["begin_body"] = beginBody;
  document["begin_body_sha256"] = NoteImageStagingDocument::digest(beginBody);
  document["state"] = rawValue(State::ready);
  // The two kinds differ in shape: a raw note has schema version 1 and "raw_note_id", the other
  // kind version 2 with "note_id" and "note_kind".
  if (raw) {
    document["raw_note_id"] = scope.note();
  } else {
    document["note_id"] = scope.note();
    document["note_kind"] = "ENHANCED";
  }
  // Written out and read back through the constructor for stored data, so a new record meets the
  // same parser, size limit and validation as one loaded later. The largest image becomes
  // 27,962,028 Base64 characters, well below the record limit of 67,108,864.
  const std::string text = canonicalJSONData(document);
  return NoteImageStagingRecord(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), scope, intent);
}

// Joins the parts into a string that owns its bytes and so, unlike text(), does not depend on the
// record afterwards.
std::string NoteImageStagingRecord::data() const {
  const Text parts = text();
  std::string joined;
  joined.reserve(parts.head.size() + parts.image.size() + parts.tail.size());
  joined.append(parts.head).append(parts.image).append(parts.tail);
  return joined;
}

NoteImageStagingRecord::Text NoteImageStagingRecord::text() const {
  // The canonical text of an object is its members in key order; only the
  // image is large, and its validated Base64 needs no escaping, so it is
  // used as it stands instead of being scanned and copied by the writer.
  Text parts;
  // Output goes to the head until the image is met and to the tail from then on. The head ends
  // with the opening quote of the image and the tail starts with its closing quote, followed by
  // the next member, as in `","source_bytes":`.
  std::string* out = &parts.head;
  out->push_back('{');
  bool first = true;
  for (const auto& [key, member] : value_->get_ref<const json::object_t&>()) {
    if (!first) out->push_back(',');
    first = false;
    out->append(canonicalJSONData(json(key))).push_back(':');
    if (key == "source_base64") {
      out->push_back('"');
      // A view into the document, not a copy. A later change() on this record swaps the document,
      // after which the view holds only if a copy of the record still shares the old one.
      parts.image = member.get_ref<const std::string&>();
      out = &parts.tail;
      out->push_back('"');
    } else {
      out->append(canonicalJSONData(member));
    }
  }
  out->push_back('}');
  return parts;
}

State NoteImageStagingRecord::state() const {
  // This accessor and those below dereference without a test because no document becomes the
  // record's value without passing validation.
  return *noteImageStagingState(*stringAt(*value_, "state"));
}

std::int64_t NoteImageStagingRecord::expiresAt() const {
  return *integer(member(*value_, "expires_at"), 0, kMaxSafeInteger);
}

std::string NoteImageStagingRecord::beginKey() const {
  return *stringAt(*value_, "begin_key");
}

std::string NoteImageStagingRecord::uploadKey() const {
  return *stringAt(*value_, "upload_key");
}

std::string NoteImageStagingRecord::completeKey() const {
  return *stringAt(*value_, "complete_key");
}

// The reference leads into the current document, as do the pointers from completeBody(),
// verifiedMetadata() and placementBody(). Don't keep one across a changing call, which may free
// that document.
const json& NoteImageStagingRecord::beginBody() const {
  return *member(*value_, "begin_body");
}

std::vector<std::uint8_t> NoteImageStagingRecord::sourceData() const {
  // Decodes the whole image on each call, up to 20 MiB, so a caller that needs it twice should
  // keep the result.
  return *crypto::base64DecodeStrict(*stringAt(*value_, "source_base64"));
}

std::optional<std::string> NoteImageStagingRecord::attachmentID() const {
  return optionalText(*value_, "attachment_id");
}

const json* NoteImageStagingRecord::completeBody() const {
  return optionalObject(*value_, "complete_body");
}

const json* NoteImageStagingRecord::verifiedMetadata() const {
  return optionalObject(*value_, "verified_metadata");
}

std::optional<std::string> NoteImageStagingRecord::placementOperation() const {
  return optionalText(*value_, "placement_operation_id");
}

std::optional<std::string> NoteImageStagingRecord::placementKey() const {
  return optionalText(*value_, "placement_key");
}

const json* NoteImageStagingRecord::placementBody() const {
  return optionalObject(*value_, "placement_body");
}

// A receipt that cannot be read, for instance because it is still null, gives nothing. Only
// staging failures are treated this way; other exceptions pass through.
std::optional<NoteImageAttachmentReceipt> NoteImageStagingRecord::completeReceipt() const {
  try {
    return NoteImageStagingDocument::receipt(*value_, "complete_receipt");
  } catch (const NoteImageStagingFailure&) {
    return std::nullopt;
  }
}

// Receipts are taken in order, so the first null one marks the open step: with a begin receipt but
// no upload receipt the answer is uploadUnknown. With all three present only the placement can be
// open.
State NoteImageStagingRecord::resumeState() const {
  if (member(*value_, "begin_receipt")->is_null()) return State::beginUnknown;
  if (member(*value_, "upload_receipt")->is_null()) return State::uploadUnknown;
  if (member(*value_, "complete_receipt")->is_null()) return State::completeUnknown;
  return State::placementUnknown;
}

void NoteImageStagingRecord::timeCheck(std::int64_t at) const {
  // The expiry moment itself is already too late. A record created at 1,000 expires at 86,401,000,
  // so 86,400,999 passes and 86,401,000 throws.
  if (at < 0 || at > kMaxSafeInteger || at >= expiresAt()) failStaging(Kind::expired);
}

void NoteImageStagingRecord::canResume(std::int64_t at) const {
  timeCheck(at);
}

void NoteImageStagingRecord::change(State state, const json& fields) {
  // A full copy, image text included, because copies of this record may share the current
  // document.
  json changed = *value_;
  bool imageKept = true;
  for (const auto& [key, field] : fields.items()) {
    // A single field whose name starts with "source_" is enough to have the image checked again;
    // otherwise that costly part is skipped.
    imageKept = imageKept && !key.starts_with("source_");
    changed[key] = field;
  }
  // Set after the fields, so a "state" among them could not override the requested one.
  changed["state"] = rawValue(state);
  // The copy's image members are those this record's document passed with.
  NoteImageStagingDocument::validate(changed, scope_, intent_,
                                     imageKept
                                         ? NoteImageStagingDocument::Image::unchangedSinceChecked
                                         : NoteImageStagingDocument::Image::check);
  // Reached only when validation did not throw. Until here the record still holds its old
  // document, and copies keep that one even afterwards.
  value_ = sharedDocument(std::move(changed));
}

// Call it and store the result before the request is sent: if the program stops in between, the
// record then says "unknown" instead of wrongly claiming that nothing went out. The move out of
// placementReady has no case here, since preparePlacement() makes it together with the request
// body.
void NoteImageStagingRecord::markDispatch(std::int64_t at) {
  timeCheck(at);
  switch (state()) {
    case State::ready:
      return change(State::beginUnknown, json::object());
    case State::beginAck:
      return change(State::uploadUnknown, json::object());
    case State::uploadAck:
      return change(State::completeUnknown, json::object());
    default:
      // A request repeated after a restart is recorded again without change.
      if (isUnknown(state())) return;
      failStagingCorrupt();
  }
}

void NoteImageStagingRecord::acknowledgeBegin(const NoteImageAttachmentReceipt& receipt) {
  if (state() != State::beginUnknown || receipt.state() != NoteImageAttachmentState::uploading)
    failStagingCorrupt();
  // The version in this receipt becomes the one the upload must expect. In the same way
  // acknowledgeUpload() puts the version of its receipt into the complete body: a receipt with
  // version 2 gives {"expected_version": 2}.
  change(State::beginAck, {{"begin_receipt", receipt.wire()},
                           {"attachment_id", receipt.id()},
                           {"generation", 1},
                           {"upload_expected_version", receipt.version()}});
}

void NoteImageStagingRecord::acknowledgeUpload(const NoteImageAttachmentReceipt& receipt) {
  if (state() != State::uploadUnknown) failStagingCorrupt();
  // Built from the reply and stored with its digest in the same change as the receipt, so an
  // acknowledged upload already carries the body of the next request.
  const json completeBody = {{"expected_version", receipt.version()}};
  change(State::uploadAck,
         {{"upload_receipt", receipt.wire()},
          {"complete_body", completeBody},
          {"complete_body_sha256", NoteImageStagingDocument::digest(completeBody)}});
}

void NoteImageStagingRecord::acknowledgeComplete(const NoteImageAttachmentReceipt& receipt) {
  if (state() != State::completeUnknown) failStagingCorrupt();
  change(State::completeAck, {{"complete_receipt", receipt.wire()}});
}

// A step of its own between the complete receipt and the placement: preparePlacement() refuses a
// record that is still in completeAck.
void NoteImageStagingRecord::acceptVerifiedMetadata(const json& metadata) {
  if (state() != State::completeAck) failStagingCorrupt();
  change(State::placementReady, {{"verified_metadata", metadata}});
}

void NoteImageStagingRecord::preparePlacement(const std::string& operation, const std::string& key,
                                              const json& body, std::int64_t at) {
  // Time is checked before state, so an expired record throws `expired` even when its state would
  // not fit either.
  timeCheck(at);
  if (state() != State::placementReady) failStagingCorrupt();
  // Operation, key, body and digest enter the document together with the unknown state. This call
  // therefore takes the place of markDispatch() for the note save, and its result must be stored
  // before the save is sent.
  change(State::placementUnknown,
         {{"placement_operation_id", operation},
          {"placement_key", key},
          {"placement_body", body},
          {"placement_body_sha256", NoteImageStagingDocument::digest(body)}});
}

// Takes the saved note as confirmation only if the image blocks that were asked for are in it.
// Whenever a check throws, the record stays in placementUnknown and can still be confirmed or
// discarded.
void NoteImageStagingRecord::acknowledgePlacement(const json& note) {
  if (state() != State::placementUnknown) failStagingCorrupt();
  if (!keys(note, {"meeting_id", "kind", "revision", "order_version", "blocks",
                   "origin_annotations", "evidence_links"})) {
    failStagingCorrupt();
  }
  CanonicalNoteContent::meaningful(note, scope_.meeting(), rawValue(scope_.kind()));
  const json& blocks = *member(note, "blocks");
  if (!blocks.is_array() || blocks.size() > 1000) failStagingCorrupt();
  for (const json& entry : blocks) {
    if (!entry.is_object()) failStagingCorrupt();
  }
  // The limit is 24 MiB and covers the note inside its {"note": ...} wrapper, which takes 9 of
  // those bytes.
  if (canonicalJSONSize(json{{"note", note}}) > 25165824) failStagingCorrupt();
  // The placement body can be dereferenced because preparePlacement() stores it in the same change
  // that leads to placementUnknown.
  const json* operations = member(*placementBody(), "block_operations");
  if (operations == nullptr || !operations->is_array()) failStagingCorrupt();
  for (const json& operation : *operations) {
    if (!operation.is_object()) failStagingCorrupt();
    const json* block = member(operation, "block");
    // Operations that carry no IMAGE block are passed over; the confirmation rests on the image
    // blocks alone.
    if (block == nullptr || !block->is_object() || stringAt(*block, "kind") == nullptr ||
        *stringAt(*block, "kind") != "IMAGE") {
      continue;
    }
    // The whole block has to match, not just its kind: a saved IMAGE block that differs in one
    // field does not count. Its position among the blocks plays no part.
    const std::string expected = canonicalJSONData(*block);
    const bool saved = std::any_of(blocks.begin(), blocks.end(), [&](const json& entry) {
      const json* savedBlock = member(entry, "block");
      return savedBlock != nullptr && savedBlock->is_object() &&
             canonicalJSONData(*savedBlock) == expected;
    });
    if (!saved) failStagingCorrupt();
  }
  const json& value = *value_;
  // Of the note only its two version numbers are kept, not its content. The correlation copies the
  // operation, key and digest already in the document, which ties the receipt to the request it
  // answers.
  change(State::committed, {{"placement_receipt",
                             {{"saved_revision", *member(note, "revision")},
                              {"saved_order_version", *member(note, "order_version")},
                              {"local_correlation",
                               {{"operation_id", value["placement_operation_id"]},
                                {"idempotency_key", value["placement_key"]},
                                {"request_body_sha256", value["placement_body_sha256"]}}}}}});
}

// Only a step in doubt can be discarded. Receipts and keys stay in the document, and they are what
// resumeDiscarded() needs later.
void NoteImageStagingRecord::discardPending() {
  if (!isUnknown(state())) failStagingCorrupt();
  change(State::discarded, json::object());
}

void NoteImageStagingRecord::resumeDiscarded(std::int64_t at) {
  timeCheck(at);
  if (state() != State::discarded) failStagingCorrupt();
  // Returns to the in-doubt state, not to the one before it, because the earlier request may have
  // arrived. A record discarded in uploadUnknown has a begin receipt but no upload receipt and so
  // lands in uploadUnknown again, with its keys unchanged.
  change(resumeState(), json::object());
}

// For failures met before a request goes out. Once one may be in flight this throws, since a
// rejection would hide an outcome that is still open. The reason is kept as a code in
// "last_safe_code".
void NoteImageStagingRecord::rejectUnsent(Kind code) {
  if (!hasNothingInFlight(state())) failStagingCorrupt();
  change(State::rejected, {{"last_safe_code", NoteImageStagingFailure::code(code)}});
}

bool NoteImageStagingRecord::sameValue(const NoteImageStagingRecord& other) const {
  // Validated documents hold only strings, whole numbers, objects, arrays
  // and nulls, for which the library's equality (numbers by value) is the
  // equality of their canonical texts, without writing 28 MB twice.
  return value_ == other.value_ || *value_ == *other.value_;
}

void NoteImageStagingRecord::permitsSuccessor(const NoteImageStagingRecord& successor) const {
  if (!(successor.scope_ == scope_) || successor.intent_ != intent_) failStagingCorrupt();
  const json& before = *value_;
  const json& after = *successor.value_;
  const auto& names = NoteImageStagingDocument::names(scope_.kind());
  // The fixed fields are the first entries of the name list, so the order of that list decides
  // what may never change.
  for (std::size_t index = 0; index < NoteImageStagingDocument::fixedKeyCount; ++index) {
    const std::string key(names[index]);
    if (!sameStored(before.at(key), after.at(key))) failStagingCorrupt();
  }
  for (auto name : NoteImageStagingDocument::writeOnceNames()) {
    const std::string key(name);
    // A write-once field may go from null to a value; after that it must keep the value, and
    // setting it back to null is refused too.
    if (!before.at(key).is_null() && !sameStored(before.at(key), after.at(key)))
      failStagingCorrupt();
  }
  // Storing an unchanged record again is allowed. This has to come before the state tests, because
  // no state is listed as its own successor.
  if (sameValue(successor)) return;
  const State previous = state();
  const State next = successor.state();
  const auto permitted = successorsOf(previous);
  // Only single steps pass. From ready straight to beginAck is refused, which forces beginUnknown
  // to have been stored in between.
  if (std::find(permitted.begin(), permitted.end(), next) != permitted.end()) return;
  // Uses the receipts of the stored record, not those of the successor, so a discarded record
  // cannot come back at a later step than the one it had reached.
  if (previous == State::discarded && next == resumeState()) return;
  if (hasNothingInFlight(previous) && next == State::rejected) return;
  failStagingCorrupt();
}

}  // namespace norvale
