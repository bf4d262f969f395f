/*
 * Validates the JSON document behind a staging record: its fields, their agreement with the scope,
 * and whether the stored progress fits the stated state. validate() goes from plain fields to the
 * receipts, then to metadata and placement, and to the state last. Later helpers lean on that
 * order, dereferencing values that an earlier step has proved present and of the right type.
 * Nothing is changed or repaired; a broken rule ends in an exception, raised through require() for
 * the checks made here. edit() holds the rules for a placement body and can be called separately.
 */
#include "features/notes/images/staging/NoteImageStagingDocument.h"

#include <nlohmann/json.hpp>

#include "base/crypto/Sha256.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/text/UnicodeText.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"
#include "features/notes/images/staging/NoteImageAttachmentState.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"
#include "features/notes/images/staging/NoteImageStagingScope.h"
#include "features/notes/images/staging/NoteImageStagingState.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using State = NoteImageStagingState;

// Leaves room for the lifetime, so that created_at plus the lifetime stays within the safe integer
// range.
constexpr std::int64_t kMaxCreatedAt =
    kMaxSafeInteger - NoteImageStagingLimits::lifetimeMilliseconds;
// Bounds each side of an image as well as the product of the two.
constexpr std::int64_t kMaxPixels = 40000000;

// The failure does not say which rule was broken; callers see the same `corrupt` for all of them.
void require(bool condition) {
  if (!condition) failStagingCorrupt();
}

// An absent key fails, but a key holding null is returned like any other value, which lets callers
// tell "not reached yet" from "malformed". The reference points into `value` and lives no longer
// than it does.
const json& at(const json& value, std::string_view key) {
  const json* found = member(value, key);
  if (found == nullptr) failStagingCorrupt();
  return *found;
}

// Compares canonical forms, so the order of keys within objects makes no difference.
bool sameJSON(const json& left, const json& right) {
  return canonicalJSONData(left) == canonicalJSONData(right);
}

// The type is tested first because get_ref throws its own exception for a value that is not a
// string.
bool textEquals(const json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// Both bounds are inclusive. Unlike integer(), which answers with an empty optional, this throws
// for a missing, non-integer or out-of-range value.
std::int64_t integerAt(const json& value, std::string_view key, std::int64_t minimum,
                       std::int64_t maximum) {
  const auto number = integer(member(value, key), minimum, maximum);
  if (!number) failStagingCorrupt();
  return *number;
}

// The complete key set of a raw note's document. Fields of steps not yet reached are present with
// null, since a missing key is refused just like an unknown one.
const std::vector<std::string_view> kRawNames = {
    "schema_version",
    "purpose",
    "client_intent_id",
    "canonical_origin",
    "actor_id",
    "workspace_id",
    "meeting_id",
    "raw_note_id",
    "created_at",
    "expires_at",
    "source_media_type",
    "source_bytes",
    "source_sha256",
    "source_base64",
    "begin_key",
    "begin_body",
    "begin_body_sha256",
    "upload_key",
    "complete_key",
    "attachment_id",
    "generation",
    "upload_expected_version",
    "complete_body",
    "complete_body_sha256",
    "verified_metadata",
    "placement_operation_id",
    "placement_key",
    "placement_body",
    "placement_body_sha256",
    "begin_receipt",
    "upload_receipt",
    "complete_receipt",
    "placement_receipt",
    "state",
    "last_safe_code",
};

// The raw list of 35 names with the note id renamed in place and the kind added, 36 in all.
// Deriving it means a field added to the raw list appears here too.
std::vector<std::string_view> enhancedNames() {
  std::vector<std::string_view> names = kRawNames;
  for (auto& name : names) {
    if (name == "raw_note_id") name = "note_id";
  }
  names.push_back("note_kind");
  return names;
}

// Must stay below kRawNames: objects in one source file are initialised in the order of their
// definition, and this one copies the other.
const std::vector<std::string_view> kEnhancedNames = enhancedNames();

// These are null in a new document and get values as the receipts, metadata and placement come in.
// `state` and `last_safe_code` are left out, as they do not belong to a single step.
const std::vector<std::string_view> kWriteOnceNames = {
    "attachment_id",          "generation",           "upload_expected_version",
    "complete_body",          "complete_body_sha256", "verified_metadata",
    "placement_operation_id", "placement_key",        "placement_body",
    "placement_body_sha256",  "begin_receipt",        "upload_receipt",
    "complete_receipt",       "placement_receipt",
};

// A closed list: a document with a code that is not here fails validation, so a new code has to be
// added before it is stored.
constexpr std::string_view kSafeCodes[] = {
    "IMAGE_STORAGE_NOT_CONFIGURED",
    "IMAGE_KEY_UNAVAILABLE",
    "IMAGE_STORAGE_UNAVAILABLE",
    "IMAGE_VALIDATOR_BUSY",
    "IMAGE_TIMEOUT",
    "IMAGE_UPLOAD_UNCONFIRMED",
    "IMAGE_CONTENT_UNAVAILABLE",
    "IMAGE_INTEGRITY_FAILED",
    "IMAGE_OUTPUT_UNCONFIRMED",
    "IMAGE_STAGING_KEY_UNAVAILABLE",
    "IMAGE_STAGING_CORRUPT",
    "IMAGE_STAGING_QUOTA",
    "IMAGE_STAGING_DURABILITY_FAILED",
    "IMAGE_STAGING_EXPIRED",
    "ACCESS_REVOKED",
    "INVALID_MEDIA",
    "SIZE_LIMIT",
    "SELECTION_CHANGED",
    "USER_CANCELED",
};

// Whatever is not image/png is tested as JPEG, so the media type must already be known to be one
// of the two. The size test comes first and keeps the comparison within the data: a two-byte image
// fails without a third byte being read.
bool hasSignature(const std::vector<std::uint8_t>& bytes, std::string_view mediaType) {
  static constexpr std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
  const std::span<const std::uint8_t> signature = mediaType == "image/png"
                                                      ? std::span<const std::uint8_t>(png)
                                                      : std::span<const std::uint8_t>(jpeg);
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

// Ties the first request to the scope and to the source fields of the same document. It must run
// after validate() has checked those fields, because they are dereferenced here without another
// test.
void checkBeginBody(const json& document, const NoteImageStagingScope& scope) {
  const json& body = at(document, "begin_body");
  require(keys(body, {"workspace_id", "owner_kind", "owner_id", "filename", "media_type", "bytes",
                      "sha256", "snapshot_context"}));
  require(textEquals(at(body, "workspace_id"), scope.workspace()));
  require(textEquals(at(body, "owner_kind"), ownerKind(scope.kind())));
  require(textEquals(at(body, "owner_id"), scope.note()));
  const std::string* filename = stringAt(body, "filename");
  require(filename != nullptr && !filename->empty() && filename->find('\0') == std::string::npos);
  // The limit counts Unicode scalars and not bytes: 500 letters of two bytes each pass although
  // they take 1,000 bytes. An empty count fails as well.
  const auto scalars = unicodeScalarCount(*filename);
  require(scalars && *scalars <= 500);
  require(textEquals(at(body, "media_type"), *stringAt(document, "source_media_type")));
  require(integerAt(body, "bytes", 0, kMaxSafeInteger) ==
          *integer(member(document, "source_bytes"), 1, NoteImageStagingLimits::source));
  require(textEquals(at(body, "sha256"), *stringAt(document, "source_sha256")));
  // The key has to be there, but null is the one value accepted.
  require(at(body, "snapshot_context").is_null());
}

// An empty member means that the document holds null for that receipt.
struct Receipts {
  std::optional<NoteImageAttachmentReceipt> begin;
  std::optional<NoteImageAttachmentReceipt> upload;
  std::optional<NoteImageAttachmentReceipt> complete;
};

// Each receipt needs the one before it, names the same attachment and carries a higher version, so
// versions 3, 4 and 5 pass while 3, 3 and 5 do not. The fields derived from a receipt must be null
// until it exists and match it afterwards.
void checkReceiptChain(const json& document, const Receipts& receipts) {
  const auto& [begin, upload, complete] = receipts;
  if (!begin) {
    require(at(document, "attachment_id").is_null() && at(document, "generation").is_null() &&
            at(document, "upload_expected_version").is_null() && !upload && !complete);
  } else {
    require(begin->state() == NoteImageAttachmentState::uploading);
    require(textEquals(at(document, "attachment_id"), begin->id()));
    require(integer(member(document, "generation"), 1, 1).has_value());
    // An empty optional is unequal to a version, so a missing or malformed value fails in the same
    // comparison.
    require(integer(member(document, "upload_expected_version"), 1, kMaxSafeInteger) ==
            begin->version());
  }
  if (upload) {
    require(begin && upload->id() == begin->id() &&
            upload->state() == NoteImageAttachmentState::uploading &&
            upload->version() > begin->version());
    // The body of the completing request follows from the upload receipt: with an upload at
    // version 4 it can only be {"expected_version": 4}.
    const json& completeBody = at(document, "complete_body");
    require(keys(completeBody, {"expected_version"}) &&
            integer(member(completeBody, "expected_version"), 1, kMaxSafeInteger) ==
                upload->version());
    require(textEquals(at(document, "complete_body_sha256"),
                       NoteImageStagingDocument::digest(completeBody)));
  } else {
    require(at(document, "complete_body").is_null() &&
            at(document, "complete_body_sha256").is_null() && !complete);
  }
  if (complete) {
    // With the tests above, a complete receipt implies all three, which checkState() and
    // checkPlacement() rely on.
    require(upload && complete->id() == upload->id() &&
            complete->state() == NoteImageAttachmentState::available &&
            complete->version() > upload->version());
  }
}

// Null is accepted even when the complete receipt is there, since the metadata is a later step.
// Once present, its id and version must be those of that receipt.
void checkVerifiedMetadata(const json& document, const Receipts& receipts) {
  const json& metadata = at(document, "verified_metadata");
  if (metadata.is_null()) return;
  require(receipts.complete.has_value());
  require(keys(metadata, {"id", "state", "version", "generation", "media_type", "bytes", "sha256",
                          "width", "height"}));
  require(textEquals(at(metadata, "id"), receipts.complete->id()));
  require(textEquals(at(metadata, "state"), "AVAILABLE"));
  require(integerAt(metadata, "version", 0, kMaxSafeInteger) == receipts.complete->version());
  require(integerAt(metadata, "generation", 0, kMaxSafeInteger) == 1);
  // Type, size and digest are checked for form and range here and not compared with the source
  // fields, so they may differ from them.
  require(oneOf(member(metadata, "media_type"), {"image/png", "image/jpeg"}));
  integerAt(metadata, "bytes", 1, NoteImageStagingLimits::source);
  require(NoteImageStagingJSON::hash(member(metadata, "sha256")));
  const auto width = integerAt(metadata, "width", 1, kMaxPixels);
  const auto height = integerAt(metadata, "height", 1, kMaxPixels);
  // Limits the pixel count by division: at a height of 5,000 the width may be 8,000, exactly
  // 40,000,000 pixels, and 8,001 fails. The height is at least 1 by now, so the division is
  // defined.
  require(width <= kMaxPixels / height);
}

// The placement fields come as a group. Without a body the other four must be null, the receipt
// included; with one, the operation id, key and digest must all be valid.
void checkPlacement(const json& document, const Receipts& receipts) {
  const json& body = at(document, "placement_body");
  constexpr std::string_view placementKeys[] = {"placement_operation_id", "placement_key",
                                                "placement_body_sha256", "placement_receipt"};
  if (!body.is_object()) {
    // A body that is neither an object nor null, such as a string, is refused and not taken as
    // absent.
    require(body.is_null());
    for (auto key : placementKeys) require(at(document, key).is_null());
    return;
  }
  require(receipts.complete.has_value() && at(document, "verified_metadata").is_object());
  require(NoteImageStagingJSON::uuid(member(document, "placement_operation_id")));
  require(NoteImageStagingJSON::key(member(document, "placement_key")));
  require(
      textEquals(at(document, "placement_body_sha256"), NoteImageStagingDocument::digest(body)));
  // The edit has to insert the attachment that was completed, which is why the receipt's id goes
  // along.
  NoteImageStagingDocument::edit(body, receipts.complete->id());
}

// Has to follow checkPlacement(), which has shown that a document with a body has a real operation
// id, key and digest. The comparisons below can therefore not succeed by matching null with null.
void checkPlacementReceipt(const json& document) {
  const json& receipt = at(document, "placement_receipt");
  if (receipt.is_null()) return;
  const json& body = at(document, "placement_body");
  require(body.is_object());
  require(keys(receipt, {"saved_revision", "saved_order_version", "local_correlation"}));
  // The revision must have grown, while the order version may stay: from base revision 7 and order
  // version 3, a receipt with 8 and 3 passes and one with 7 and 3 does not.
  require(integerAt(receipt, "saved_revision", 1, kMaxSafeInteger) >
          integerAt(body, "base_revision", 0, kMaxSafeInteger));
  require(integerAt(receipt, "saved_order_version", 0, kMaxSafeInteger) >=
          integerAt(body, "base_order_version", 0, kMaxSafeInteger));
  // Repeats the identifiers of the request, so a receipt belonging to another placement is not
  // accepted for this one.
  const json& correlation = at(receipt, "local_correlation");
  require(keys(correlation, {"operation_id", "idempotency_key", "request_body_sha256"}));
  require(sameJSON(at(correlation, "operation_id"), at(document, "placement_operation_id")));
  require(sameJSON(at(correlation, "idempotency_key"), at(document, "placement_key")));
  require(sameJSON(at(correlation, "request_body_sha256"), at(document, "placement_body_sha256")));
}

// Compares the claimed state with the progress on record. The chain is already consistent, so a
// case tests only where progress must stop: uploadAck asks for an upload receipt and no complete
// one, and the begin receipt is implied. A new state needs a case of its own, as one without it
// would pass untested.
void checkState(const json& document, State state, const Receipts& receipts) {
  const bool metadata = at(document, "verified_metadata").is_object();
  const bool placement = at(document, "placement_body").is_object();
  const bool placed = at(document, "placement_receipt").is_object();
  switch (state) {
    case State::ready:
    // A state with an unknown outcome shares the rule of the state before it, because no receipt
    // has been recorded for the request in question.
    case State::beginUnknown:
      require(!receipts.begin);
      break;
    case State::beginAck:
    case State::uploadUnknown:
      require(receipts.begin && !receipts.upload);
      break;
    case State::uploadAck:
    case State::completeUnknown:
      require(receipts.upload && !receipts.complete);
      break;
    case State::completeAck:
      require(receipts.complete && !metadata && !placement);
      break;
    // Metadata is enough here; the complete receipt was demanded when the metadata was checked.
    case State::placementReady:
      require(metadata && !placement);
      break;
    // The body is on record before its outcome is known, so the same request can still be
    // identified by its key and digest.
    case State::placementUnknown:
      require(placement && !placed);
      break;
    case State::committed:
      require(placed);
      break;
    // A document may be discarded at any progress short of a recorded placement.
    case State::discarded:
      require(!placed);
      break;
    // Can follow any progress, so the receipts say nothing for or against it.
    case State::rejected:
      break;
  }
}

}  // namespace

const std::vector<std::string_view>& NoteImageStagingDocument::names(NoteImageDocumentKind kind) {
  return kind == NoteImageDocumentKind::raw ? kRawNames : kEnhancedNames;
}

const std::vector<std::string_view>& NoteImageStagingDocument::writeOnceNames() {
  return kWriteOnceNames;
}

// Hashing the canonical form makes the digest independent of the key order in which the value was
// built or stored.
std::string NoteImageStagingDocument::digest(const json& value) {
  return crypto::sha256Hex(canonicalJSONData(value));
}

// Separates three cases: null is no receipt, another non-object is corrupt, and an object is left
// to the receipt's constructor to judge.
std::optional<NoteImageAttachmentReceipt> NoteImageStagingDocument::receipt(const json& value,
                                                                            std::string_view key) {
  const json& stored = at(value, key);
  if (stored.is_null()) return std::nullopt;
  if (!stored.is_object()) failStagingCorrupt();
  return NoteImageAttachmentReceipt(stored);
}

// Returns normally only if the whole document holds together. `image` decides whether the source
// bytes are decoded and hashed or merely required to be a string; the remaining rules apply either
// way.
void NoteImageStagingDocument::validate(const json& document, const NoteImageStagingScope& scope,
                                        std::string_view intent, Image image) {
  const bool raw = scope.kind() == NoteImageDocumentKind::raw;
  // 1-3: the note id, the key set and the schema version agree with the kind.
  if (raw) {
    require(textEquals(at(document, "raw_note_id"), scope.note()));
  } else {
    require(textEquals(at(document, "note_id"), scope.note()));
    require(textEquals(at(document, "note_kind"), "ENHANCED"));
  }
  // The exact key set depends on the kind, so a raw document carrying note_kind, or an enhanced
  // one with raw_note_id, is refused here.
  require(keys(document, names(scope.kind())));
  require(integerAt(document, "schema_version", 0, kMaxSafeInteger) == (raw ? 1 : 2));
  require(textEquals(at(document, "purpose"), purpose));
  // The caller's intent is checked for form too, so a malformed one cannot pass by being equal to
  // a malformed stored value.
  require(NoteImageStagingJSON::uuid(intent) &&
          textEquals(at(document, "client_intent_id"), intent));
  require(textEquals(at(document, "canonical_origin"), scope.origin()) &&
          textEquals(at(document, "actor_id"), scope.actor()) &&
          textEquals(at(document, "workspace_id"), scope.workspace()) &&
          textEquals(at(document, "meeting_id"), scope.meeting()));
  const auto createdAt = integerAt(document, "created_at", 0, kMaxCreatedAt);
  // The expiry must be exactly the creation time plus the lifetime; the current time is not
  // consulted. The bound on created_at keeps the sum in range.
  require(integerAt(document, "expires_at", 0, kMaxSafeInteger) ==
          createdAt + NoteImageStagingLimits::lifetimeMilliseconds);
  const auto sourceBytes = integerAt(document, "source_bytes", 1, NoteImageStagingLimits::source);
  // The digest and the media type must be checked before the image and begin-body steps, which
  // dereference both strings directly.
  require(NoteImageStagingJSON::hash(member(document, "source_sha256")));
  require(oneOf(member(document, "source_media_type"), {"image/png", "image/jpeg"}));
  for (auto key : {"begin_key", "upload_key", "complete_key"}) {
    require(NoteImageStagingJSON::key(member(document, key)));
  }
  const std::string* stateText = stringAt(document, "state");
  require(stateText != nullptr);
  const auto state = noteImageStagingState(*stateText);
  require(state.has_value());
  // 11-12: the image itself, its digest and its signature.
  if (image == Image::check) {
    const auto source = NoteImageStagingJSON::base64(member(document, "source_base64"),
                                                     NoteImageStagingLimits::source,
                                                     static_cast<std::size_t>(sourceBytes));
    // Hashing the decoded bytes ties the image to the digest that the begin body must repeat. The
    // signature on the next line then shows that the content starts as its media type says.
    require(crypto::sha256Hex(source) == *stringAt(document, "source_sha256"));
    require(hasSignature(source, *stringAt(document, "source_media_type")));
  } else {
    require(stringAt(document, "source_base64") != nullptr);
  }
  checkBeginBody(document, scope);
  // The digest is recomputed from the stored body, so changing the body alone is noticed.
  require(textEquals(at(document, "begin_body_sha256"), digest(at(document, "begin_body"))));
  // The receipts are parsed once and handed to the checks below, whose order matters: the chain
  // first, because metadata, placement and state build on it.
  Receipts receipts{receipt(document, "begin_receipt"), receipt(document, "upload_receipt"),
                    receipt(document, "complete_receipt")};
  checkReceiptChain(document, receipts);
  checkVerifiedMetadata(document, receipts);
  checkPlacement(document, receipts);
  checkPlacementReceipt(document);
  checkState(document, *state, receipts);
  const json& code = at(document, "last_safe_code");
  require(code.is_null() || oneOf(&code, kSafeCodes));
  // Measures the whole document in canonical form, the image text included, so fields that are
  // each within bounds can still be too large together.
  require(canonicalJSONSize(document) <= static_cast<std::size_t>(NoteImageStagingLimits::record));
}

// Accepts an edit only if it inserts exactly one image block and that block shows `attachment`;
// other block operations may accompany it.
void NoteImageStagingDocument::edit(const json& body, std::string_view attachment) {
  require(keys(body, {"base_revision", "base_order_version", "block_operations"}));
  integerAt(body, "base_revision", 0, kMaxSafeInteger);
  integerAt(body, "base_order_version", 0, kMaxSafeInteger);
  const json& operations = at(body, "block_operations");
  require(operations.is_array() && !operations.empty() && operations.size() <= 500);
  // All entries are known to be objects before the body is measured and the detailed pass begins.
  for (const json& operation : operations) require(operation.is_object());
  require(canonicalJSONSize(body) <= static_cast<std::size_t>(NoteImageStagingLimits::placement));
  std::size_t imageBlocks = 0;
  for (const json& operation : operations) {
    require(
        keys(operation, {"block_id", "base_block_version", "action", "block", "after_block_id"}));
    require(NoteImageStagingJSON::uuid(member(operation, "block_id")));
    const auto baseVersion = integerAt(operation, "base_block_version", 0, kMaxSafeInteger);
    const json* action = member(operation, "action");
    require(oneOf(action, {"INSERT", "UPDATE", "DELETE", "MOVE"}));
    const json& after = at(operation, "after_block_id");
    require(after.is_null() || NoteImageStagingJSON::uuid(&after));
    const bool insert = textEquals(*action, "INSERT");
    // An inserted block has no earlier version, so its base is 0; the other actions refer to an
    // existing block and need at least 1.
    require(insert ? baseVersion == 0 : baseVersion >= 1);
    const json& block = at(operation, "block");
    if (textEquals(*action, "DELETE") || textEquals(*action, "MOVE")) {
      // Deleting and moving act on the block id alone, so a block sent along is refused, and the
      // checks of its content are skipped.
      require(block.is_null());
      continue;
    }
    require(block.is_object());
    // The id stands in the operation and in the block, and both must agree.
    require(sameJSON(at(block, "id"), at(operation, "block_id")) && at(block, "id").is_string());
    require(keys(
        block, {"id", "parent_id", "kind", "level", "checked", "inlines", "image_attachment_id"}));
    const json& parent = at(block, "parent_id");
    require(parent.is_null() || NoteImageStagingJSON::uuid(&parent));
    // The block's own shape is the canonical note's, checked as the only
    // block of a throwaway note.
    json copy = block;
    // The parent would not exist in a note of one block, so it is cleared in the copy; its form
    // has been checked just above.
    copy["parent_id"] = nullptr;
    const json shape = {{"meeting_id", "staging-shape"},
                        {"kind", "RAW"},
                        {"revision", 0},
                        {"order_version", 0},
                        {"blocks", json::array({json{{"block", copy}, {"version", 1}}})},
                        {"origin_annotations", json::object()},
                        {"evidence_links", json::array()}};
    // Called for what it refuses: the result is not used, and an exception from it passes through
    // to the caller.
    CanonicalNoteContent::meaningful(shape, "staging-shape", "RAW");
    if (textEquals(at(block, "kind"), "IMAGE")) {
      // An image can only arrive by insertion and only for this attachment, so updating a block to
      // an image fails even with the right id.
      require(insert && textEquals(at(block, "image_attachment_id"), attachment));
      ++imageBlocks;
    }
  }
  // Counting rather than noting that one was seen also refuses an edit that inserts the same
  // attachment twice.
  require(imageBlocks == 1);
}

}  // namespace norvale
