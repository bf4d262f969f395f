/*
 * Decides whether JSON exchanged for a note rewrite has the shape the rest of the subsystem relies
 * on, answering yes or no without giving a reason. The public checks are built from small
 * predicates that take a pointer, so that a member which is absent can be told from one that is
 * null. Most look at the key set before the values, and the projection check then tests which
 * flags may stand together in which phase. Nothing is kept between calls, and two messages are
 * never compared, so matching a receipt or lease to its rewrite is left to the caller.
 */
#include "features/notes/rewrite/NoteRewriteWire.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/text/UnicodeText.h"
#include "features/notes/document/rules/CanonicalNoteContent.h"

namespace norvale {

namespace {

// A note of exactly 1000 blocks passes and one of 1001 does not.
constexpr std::size_t kMaxNoteBlocks = 1000;
// The largest note the editor page takes in one document.
constexpr std::size_t kMaxNoteBytes = 25165824;

// The order of the tests matters: `member` gives a null pointer for an absent key, and get_ref
// throws on a value that is not a string.
bool stringEquals(const nlohmann::json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The upper bound is the same for all counts and only the minimum varies. Revisions, order
// versions and offsets start at 0; intent, job, candidate and history versions start at 1.
bool count(const nlohmann::json* value, std::int64_t minimum) {
  return integer(value, minimum, kMaxSafeInteger).has_value();
}

// True for an explicit JSON null only. An absent member is a null pointer and gives false, so a
// nullable field must still be sent.
bool isNull(const nlohmann::json* value) {
  return value != nullptr && value->is_null();
}

bool nullOrUUID(const nlohmann::json* value) {
  return isNull(value) || NoteRewriteWire::uuid(value);
}

bool dateText(const nlohmann::json* value) {
  return value != nullptr && value->is_string() &&
         NoteRewriteWire::date(value->get_ref<const std::string&>()).has_value();
}

bool noteKind(const nlohmann::json* value) {
  return oneOf(value, {"RAW", "ENHANCED"});
}

// An upper-case letter, then upper-case letters, digits and underscores to
// the very end; at most 100 bytes.
bool errorCodeText(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  // Emptiness is tested before the first character is read. "A" and "A_1" pass; "1A", "_A" and
  // "A-B" do not.
  if (text.empty() || text.size() > 100 || text[0] < 'A' || text[0] > 'Z') return false;
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

bool point(const nlohmann::json* value) {
  return value != nullptr && keys(*value, {"block_id", "offset"}) &&
         NoteRewriteWire::uuid(member(*value, "block_id")) && count(member(*value, "offset"), 0);
}

// An absent member reads as false, which lets reviewOpen and canUndo be left out of a projection.
bool flag(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool textIs(const nlohmann::json& object, std::string_view key, std::string_view expected) {
  return stringEquals(member(object, key), expected);
}

// At most 2000 Unicode scalars and no U+0000.
bool projectionMessage(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  // The search takes a char, not a literal: find("\0") would see an empty pattern and match every
  // text.
  if (text.find('\0') != std::string::npos) return false;
  // Text that cannot be counted gives none and is refused. The limit is in scalars, so 2000 kanji
  // of three UTF-8 bytes each pass although they take 6000 bytes.
  std::optional<std::size_t> scalars = unicodeScalarCount(text);
  return scalars && *scalars <= 2000;
}

bool presentationCode(const nlohmann::json* value) {
  return value != nullptr && value->is_string() &&
         NoteRewriteWire::isPresentationErrorCode(value->get_ref<const std::string&>());
}

// The flags of a projection that only some phases may raise.
bool consistentFlags(const nlohmann::json& p) {
  // Runs after `projection` has checked the presence and type of the fields, and so looks only at
  // how they combine. A flag that is false passes its own test in any phase.
  auto phaseIs = [&](std::initializer_list<std::string_view> phases) {
    return oneOf(member(p, "phase"), phases);
  };
  if (flag(p, "reviewOpen") && !phaseIs({"PROPOSED"})) return false;
  // An undo may be offered only for an applied rewrite that shows no error and names its candidate
  // with a version. APPLIED with errorStage PUBLISH therefore cannot carry canUndo.
  if (flag(p, "canUndo") &&
      !(phaseIs({"APPLIED"}) && isNull(member(p, "errorStage")) && isNull(member(p, "errorCode")) &&
        !isNull(member(p, "candidateId")) && !isNull(member(p, "candidateVersion"))))
    return false;
  if (flag(p, "canApply") && !phaseIs({"PROPOSED"})) return false;
  if (flag(p, "canReconcile") && !phaseIs({"UNKNOWN"})) return false;
  // A retry of the input release is allowed in three situations, each fixed by phase, code and
  // stage together. FAILED at RELEASE with the release code passes, while FAILED at GENERATION
  // does not, whatever its code.
  if (flag(p, "canRetryInputRelease")) {
    const bool publishUnconfirmed =
        phaseIs({"APPLIED"}) && textIs(p, "errorCode", "NOTE_REWRITE_PUBLICATION_UNCONFIRMED") &&
        textIs(p, "errorStage", "PUBLISH");
    const bool appliedReleaseUnconfirmed =
        phaseIs({"APPLIED"}) && textIs(p, "errorCode", "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED") &&
        textIs(p, "errorStage", "RELEASE");
    const bool failedReleaseUnconfirmed =
        phaseIs({"FAILED"}) && textIs(p, "errorStage", "RELEASE") &&
        textIs(p, "errorCode", "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED") &&
        !flag(p, "canReconcile") && !flag(p, "canApply");
    if (!publishUnconfirmed && !appliedReleaseUnconfirmed && !failedReleaseUnconfirmed)
      return false;
  }
  if (flag(p, "canLoadLatest") && !phaseIs({"UNKNOWN", "APPLIED"})) return false;
  if (flag(p, "canCancel") &&
      !phaseIs({"PREPARING", "GENERATING", "PROPOSED", "STALE", "FAILED", "CANCELED"}))
    return false;
  // This rule also demands a flag instead of only forbidding some: an unknown outcome at INTENT
  // must offer canReconcile. canCancel needs no mention, because the test before has already
  // refused it for UNKNOWN.
  if (phaseIs({"UNKNOWN"}) && textIs(p, "errorStage", "INTENT") &&
      (!flag(p, "canReconcile") || flag(p, "canApply") || flag(p, "canRetryInputRelease") ||
       flag(p, "canLoadLatest")))
    return false;
  return true;
}

// The restored block pairs of an undo or redo: at most 1000, each a
// {source_block_id, restored_block_id} pair of lower-case UUIDs, neither
// side repeated across pairs.
bool restoredBlocks(const nlohmann::json* value) {
  if (value == nullptr || !value->is_array() || value->size() > 1000) return false;
  // One set for each side, since `insert` reports false for an id already seen. The pairs A to B
  // and A to C fail on the source, A to B and C to B on the target, but A to B with B to A passes
  // because the sides are not compared with each other. An empty array passes too.
  std::set<std::string> sources;
  std::set<std::string> restored;
  for (const nlohmann::json& pair : *value) {
    if (!keys(pair, {"source_block_id", "restored_block_id"})) return false;
    const nlohmann::json* source = member(pair, "source_block_id");
    const nlohmann::json* target = member(pair, "restored_block_id");
    if (!NoteRewriteWire::uuid(source) || !NoteRewriteWire::uuid(target)) return false;
    if (!sources.insert(source->get<std::string>()).second) return false;
    if (!restored.insert(target->get<std::string>()).second) return false;
  }
  return true;
}

}  // namespace

bool NoteRewriteWire::isChatAction(std::string_view action) {
  for (std::string_view member : chatActions)
    if (member == action) return true;
  return false;
}

// `projection` relies on this table: a code that is not in it makes the whole projection invalid,
// not just its errorCode.
bool NoteRewriteWire::isPresentationErrorCode(std::string_view code) {
  for (std::string_view member : presentationErrorCodes)
    if (member == code) return true;
  return false;
}

std::optional<InternetDateTime> NoteRewriteWire::date(std::string_view text) {
  return InternetDateTime::parse(text);
}

bool NoteRewriteWire::boolean(const nlohmann::json* value) {
  return value != nullptr && value->is_boolean();
}

// State and rewrite_job_id are judged separately: CONSUMED with a null job id passes, so one must
// not be inferred from the other. remaining_ms may be 300000 at most, which is five minutes.
bool NoteRewriteWire::intent(const nlohmann::json* value) {
  if (value == nullptr ||
      !keys(*value, {"id", "version", "meeting_id", "kind", "request_message_id", "chat_job_id",
                     "state", "expires_at", "remaining_ms", "rewrite_job_id"}))
    return false;
  auto at = [&](std::string_view key) { return member(*value, key); };
  return uuid(at("id")) && count(at("version"), 1) && uuid(at("meeting_id")) &&
         noteKind(at("kind")) && uuid(at("request_message_id")) && uuid(at("chat_job_id")) &&
         oneOf(at("state"), {"AVAILABLE", "CONSUMED", "CANCELED", "INVALIDATED", "EXPIRED"}) &&
         dateText(at("expires_at")) && integer(at("remaining_ms"), 0, 300000).has_value() &&
         nullOrUUID(at("rewrite_job_id"));
}

// A lease may have at most 30000 ms left, half a minute, against five minutes for an intent. The
// expected revision and order version may be 0, but the intent version may not.
bool NoteRewriteWire::targetLease(const nlohmann::json& lease) {
  if (!keys(lease,
            {"id", "intent_id", "intent_version", "meeting_id", "kind", "expected_note_revision",
             "expected_order_version", "target", "expires_at", "remaining_ms"}))
    return false;
  auto at = [&](std::string_view key) { return member(lease, key); };
  return uuid(at("id")) && uuid(at("intent_id")) && count(at("intent_version"), 1) &&
         uuid(at("meeting_id")) && noteKind(at("kind")) && count(at("expected_note_revision"), 0) &&
         count(at("expected_order_version"), 0) && target(at("target")) &&
         dateText(at("expires_at")) && integer(at("remaining_ms"), 0, 30000).has_value();
}

bool NoteRewriteWire::rewriteJob(const nlohmann::json& job) {
  if (!keys(job,
            {"id", "type", "state", "version", "attempt", "resume_stage", "error_code", "rewrite"}))
    return false;
  auto at = [&](std::string_view key) { return member(job, key); };
  // The fields are not tied to each other here: FAILED with a null error_code passes, and so does
  // SUCCEEDED without a candidate.
  if (!uuid(at("id")) || !stringEquals(at("type"), "REWRITE") ||
      !oneOf(at("state"), {"QUEUED", "RUNNING", "RETRY_WAIT", "SUCCEEDED", "FAILED", "CANCELED",
                           "INVALIDATED", "UNKNOWN"}) ||
      !count(at("version"), 1) || !integer(at("attempt"), 0, 5) ||
      !(isNull(at("resume_stage")) ||
        oneOf(at("resume_stage"), {"UPLOADING", "TRANSCRIBING", "SUMMARIZING"})) ||
      !(isNull(at("error_code")) || errorCodeText(at("error_code"))))
    return false;
  const nlohmann::json* rewrite = at("rewrite");
  if (rewrite == nullptr || !keys(*rewrite, {"intent_id", "candidate_id", "candidate_version"}))
    return false;
  if (!uuid(member(*rewrite, "intent_id"))) return false;
  const nlohmann::json* candidate = member(*rewrite, "candidate_id");
  const nlohmann::json* version = member(*rewrite, "candidate_version");
  // Candidate id and version come as a pair. Both null is accepted here; if only one is null, the
  // return below refuses it, since a JSON null is neither a UUID nor a count.
  if (isNull(candidate) && isNull(version)) return true;
  return uuid(candidate) && count(version, 1);
}

// The mode decides the shape. WHOLE_NOTE must stand alone, so adding an anchor to it makes it
// invalid, while RANGE needs both points. The order of the points is not looked at: a range whose
// anchor equals its focus, or comes after it, passes.
bool NoteRewriteWire::target(const nlohmann::json* value) {
  if (value == nullptr || !value->is_object()) return false;
  if (stringEquals(member(*value, "mode"), "WHOLE_NOTE")) return value->size() == 1;
  return keys(*value, {"mode", "anchor", "focus"}) &&
         stringEquals(member(*value, "mode"), "RANGE") && point(member(*value, "anchor")) &&
         point(member(*value, "focus"));
}

bool NoteRewriteWire::projection(const nlohmann::json* value) {
  if (value == nullptr || !value->is_object()) return false;
  const nlohmann::json* phase = member(*value, "phase");
  if (phase == nullptr || !phase->is_string()) return false;
  // A hidden projection carries its phase and nothing else, so it is settled here, before the
  // tests that need the other fields.
  if (stringEquals(phase, "HIDDEN")) return value->size() == 1;
  const nlohmann::json& p = *value;
  std::size_t optional = 0;
  // These two flags may be left out but not sent as null. Those present are counted for the size
  // test that follows.
  for (std::string_view key : {"reviewOpen", "canUndo"}) {
    if (const nlohmann::json* present = member(p, key)) {
      if (!present->is_boolean()) return false;
      ++optional;
    }
  }
  // This test and the loop after it together shut out unknown keys. The loop finds the 17 required
  // names, so nothing is left over for a stranger: with reviewOpen alone the size must be 18, and
  // a projection with one unknown key besides has 19 and fails.
  if (p.size() != 17 + optional) return false;
  for (std::string_view key :
       {"phase", "operationId", "intentId", "candidateId", "candidateVersion", "kind", "targetMode",
        "canApply", "canCancel", "canReconcile", "canRetryInputRelease", "canLoadLatest", "message",
        "errorCode", "httpStatus", "requestId", "errorStage"}) {
    if (member(p, key) == nullptr) return false;
  }
  auto at = [&](std::string_view key) { return member(p, key); };
  // Unlike in rewriteJob, candidateId and candidateVersion are judged one by one, so one may be
  // null while the other is set; only canUndo asks for both.
  if (!oneOf(phase, {"PREPARING", "GENERATING", "PROPOSED", "APPLYING", "UNKNOWN", "APPLIED",
                     "STALE", "FAILED", "CANCELED"}) ||
      !uuid(at("operationId")) || !uuid(at("intentId")) || !nullOrUUID(at("candidateId")) ||
      !(isNull(at("candidateVersion")) || count(at("candidateVersion"), 1)) ||
      !noteKind(at("kind")) || !oneOf(at("targetMode"), {"WHOLE_NOTE", "RANGE"}) ||
      !projectionMessage(at("message")) ||
      !(isNull(at("errorCode")) || presentationCode(at("errorCode"))) ||
      !(isNull(at("httpStatus")) || integer(at("httpStatus"), 100, 599)) ||
      !nullOrUUID(at("requestId")) ||
      !(isNull(at("errorStage")) ||
        oneOf(at("errorStage"), {"INTENT", "TARGET", "GENERATION", "APPLY", "PUBLISH", "RELEASE"})))
    return false;
  for (std::string_view key :
       {"canApply", "canCancel", "canReconcile", "canRetryInputRelease", "canLoadLatest"}) {
    if (!boolean(at(key))) return false;
  }
  // Must come after the type checks above, since a flag that is not a boolean would simply read as
  // false in there.
  if (!consistentFlags(p)) return false;
  // Caps the whole object even when every field is within its own limit; a message of 2000
  // four-byte scalars alone takes 8000 bytes in UTF-8. An exception while measuring counts as a
  // refusal, so the caller still gets a plain answer.
  try {
    return canonicalJSONSize(p) <= 16384;
  } catch (const std::exception&) {
    return false;
  }
}

bool NoteRewriteWire::uuid(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  // The length is tested first, then the parsed id is printed in lower case and compared with the
  // input. An upper-case spelling is thus refused, and equal ids are equal strings, which the
  // duplicate test in restoredBlocks depends on.
  if (text.size() != 36) return false;
  std::optional<crypto::UUID> parsed = crypto::UUID::parse(text);
  return parsed && parsed->lowercaseString() == text;
}

bool NoteRewriteWire::hash(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  // Checks the form only: 64 lower-case hex digits stand for 32 bytes, the length of a SHA-256
  // digest. Whether the digest fits any content is not tested.
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Undo and redo share one shape, and `direction` changes none of the other rules. The source and
// target digests are not compared with each other.
bool NoteRewriteWire::historyRequest(const nlohmann::json& payload) {
  if (!keys(payload,
            {"operation_id", "candidate_id", "candidate_version", "history_version", "direction",
             "local_revision", "selection_revision", "revision", "order_version", "prepared_token",
             "source_content_sha256", "target_content_sha256", "restored_block_ids"})) {
    return false;
  }
  auto at = [&](std::string_view key) { return member(payload, key); };
  return uuid(at("operation_id")) && uuid(at("candidate_id")) && uuid(at("prepared_token")) &&
         count(at("candidate_version"), 1) && count(at("history_version"), 1) &&
         oneOf(at("direction"), {"UNDO", "REDO"}) && count(at("local_revision"), 0) &&
         count(at("selection_revision"), 0) && count(at("revision"), 0) &&
         count(at("order_version"), 0) && hash(at("source_content_sha256")) &&
         hash(at("target_content_sha256")) && restoredBlocks(at("restored_block_ids"));
}

bool NoteRewriteWire::receipt(const nlohmann::json& payload) {
  auto at = [&](std::string_view key) { return member(payload, key); };
  // The fields common to the three dispositions are checked before the disposition is known. Their
  // presence alone is not enough: each branch below checks its own key set as well.
  if (!uuid(at("operation_id")) || !uuid(at("transfer_id")) || !uuid(at("candidate_id")) ||
      !count(at("candidate_version"), 1)) {
    return false;
  }
  const nlohmann::json* disposition = at("disposition");
  if (stringEquals(disposition, "PREPARED")) {
    return keys(payload,
                {"disposition", "operation_id", "transfer_id", "candidate_id", "candidate_version",
                 "prepared_token", "local_revision", "prospective_sha256"}) &&
           uuid(at("prepared_token")) && count(at("local_revision"), 0) &&
           hash(at("prospective_sha256"));
  }
  // An applied receipt reports the note's new revision and order version where a prepared one has
  // the digest of the prospective content. Both carry the token and the local revision.
  if (stringEquals(disposition, "APPLIED")) {
    return keys(payload,
                {"disposition", "operation_id", "transfer_id", "candidate_id", "candidate_version",
                 "prepared_token", "local_revision", "revision", "order_version"}) &&
           uuid(at("prepared_token")) && count(at("local_revision"), 0) &&
           count(at("revision"), 0) && count(at("order_version"), 0);
  }
  if (stringEquals(disposition, "REJECTED")) {
    if (!keys(payload, {"disposition", "operation_id", "transfer_id", "stage", "candidate_id",
                        "candidate_version", "publication", "code"})) {
      return false;
    }
    if (!oneOf(at("publication"), {"UNPUBLISHED", "UNCONFIRMED"})) return false;
    // The stage limits what a rejection may claim. At PREPARE it must be UNPUBLISHED with the
    // preparation code; at COMMITTED either publication value passes, but only with the
    // unconfirmed code.
    if (stringEquals(at("stage"), "PREPARE")) {
      return stringEquals(at("code"), "NOTE_REWRITE_PREPARATION_FAILED") &&
             stringEquals(at("publication"), "UNPUBLISHED");
    }
    return stringEquals(at("stage"), "COMMITTED") &&
           stringEquals(at("code"), "NOTE_REWRITE_PUBLICATION_UNCONFIRMED");
  }
  // An absent or unknown disposition ends here and is refused.
  return false;
}

bool NoteRewriteWire::canonicalNote(const nlohmann::json& note, std::string_view meeting,
                                    std::string_view kind) {
  if (!keys(note, {"meeting_id", "kind", "revision", "order_version", "blocks",
                   "origin_annotations", "evidence_links"}))
    return false;
  const nlohmann::json* blocks = member(note, "blocks");
  // The block count is tested before the content and size checks, which have to go through the
  // whole note.
  if (blocks == nullptr || !blocks->is_array() || blocks->size() > kMaxNoteBlocks) return false;
  try {
    // Called only for the exception it throws on a note it does not accept; its result is not
    // used. Meeting and kind go in so that the note is judged against the ones the caller expects.
    CanonicalNoteContent::meaningful(note, meeting, kind);
    // Measured with the note wrapped in an object under "note", so the wrapper counts towards the
    // limit of 24 MiB (24 times 1048576 is 25165824). Building the wrapper copies the note.
    return canonicalJSONSize(nlohmann::json{{"note", note}}) <= kMaxNoteBytes;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace norvale
