#include "features/notes/editor/rules/EnvelopeValidator.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/async/Clock.h"
#include "base/bridge/BridgeValues.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/notes/editor/rules/GraphemeCount.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/session/images/NativeNoteImageWire.h"

namespace norvale {

namespace {

using nlohmann::json;

[[noreturn]] void refuseFrame(BridgeFailure::Kind kind) {
  throw BridgeFailure(kind);
}

double uptimeSeconds(const Clock& clock) {
  return std::chrono::duration<double>(clock.now(ClockKind::uptime)).count();
}

const std::string* string(const json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool stringEquals(const json* value, std::string_view expected) {
  const std::string* text = string(value);
  return text != nullptr && *text == expected;
}

bool count(const json* value) {
  return integer(value, 0, kMaxSafeInteger).has_value();
}

// A string of `minimum` ... `maximum` user-perceived characters.
bool characters(const json* value, std::size_t minimum, std::size_t maximum) {
  const std::string* text = string(value);
  if (text == nullptr) return false;
  const std::size_t n = graphemeCount(*text, maximum);
  return n >= minimum && n <= maximum;
}

bool canonicalUUID(const json* value) {
  const std::string* text = string(value);
  if (text == nullptr || text->size() != 36) return false;
  std::optional<crypto::UUID> parsed = crypto::UUID::parse(*text);
  return parsed && parsed->lowercaseString() == *text;
}

bool lowerHex64(const json* value) {
  const std::string* text = string(value);
  return text != nullptr && text->size() == 64 &&
         text->find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool point(const json* value) {
  return value != nullptr && keys(*value, {"block_id", "offset"}) &&
         isUUID(member(*value, "block_id")) && count(member(*value, "offset"));
}

bool snapshotRejected(const json& p, auto at) {
  const bool formA = keys(p, {"transfer_id", "revision", "order_version", "edit_id",
                              "submitted_local_revision", "code"}) &&
                     isUUID(at("transfer_id")) && isUUID(at("edit_id")) && count(at("revision")) &&
                     count(at("order_version")) && count(at("submitted_local_revision")) &&
                     stringEquals(at("code"), "NOTE_SAVE_RECONCILIATION_FAILED");
  if (formA) return true;
  return keys(p, {"transfer_id", "revision", "order_version", "code"}) &&
         canonicalUUID(at("transfer_id")) && count(at("revision")) && count(at("order_version")) &&
         stringEquals(at("code"), "NOTE_REMOTE_RECONCILIATION_FAILED");
}

EnvelopeValidator::Admission admitted(json frame, bool duplicate) {
  EnvelopeValidator::Admission admission;
  admission.frame = std::move(frame);
  admission.duplicate = duplicate;
  return admission;
}

}  // namespace

EnvelopeValidator::EnvelopeValidator(Binding binding)
    : EnvelopeValidator(std::move(binding), SystemClock::shared()) {}

EnvelopeValidator::EnvelopeValidator(Binding binding, const Clock& clock)
    : binding_(std::move(binding)), clock_(clock), last_(uptimeSeconds(clock)) {}

void EnvelopeValidator::charge() {
  const double now = uptimeSeconds(clock_);
  burst_ = std::min(burstCapacity, burst_ + (now - last_) * refillPerSecond);
  last_ = now;
  if (burst_ < 1.0) refuseFrame(BridgeFailure::Kind::rateLimit);
  burst_ -= 1.0;
}

void EnvelopeValidator::checkEnvelope(const json& frame) const {
  if (!keys(frame, {"protocol_version", "session_id", "document_handle", "nonce", "seq",
                    "message_id", "direction", "type", "payload"})) {
    refuseFrame(BridgeFailure::Kind::badFrame);
  }
  auto at = [&](std::string_view key) { return member(frame, key); };
  if (integer(at("protocol_version"), 0, kMaxSafeInteger) != 1 ||
      !stringEquals(at("session_id"), binding_.sessionID()) ||
      !stringEquals(at("document_handle"), binding_.handle()) ||
      !stringEquals(at("nonce"), binding_.nonce()) ||
      !stringEquals(at("direction"), "EDITOR_TO_NATIVE") || !isUUID(at("message_id")) ||
      !integer(at("seq"), 1, kMaxSafeInteger) || string(at("type")) == nullptr ||
      !at("payload")->is_object()) {
    refuseFrame(BridgeFailure::Kind::badFrame);
  }
}

EnvelopeValidator::Admission EnvelopeValidator::admit(std::string_view text) {
  charge();

  json frame = StrictJSON::parse(text, frameLimit);
  checkEnvelope(frame);
  const std::string& type = *string(member(frame, "type"));
  if (type == "REWRITE_HISTORY_REQUEST" && text.size() > rewriteHistoryFrameLimit) {
    refuseFrame(BridgeFailure::Kind::badFrame);
  }
  if (!validatePayload(type, *member(frame, "payload"))) refuseFrame(BridgeFailure::Kind::badFrame);

  Digest d;
  const std::string hex = digest(text);
  std::memcpy(d.data(), hex.data(), d.size());

  const std::int64_t seq = *integer(member(frame, "seq"), 1, kMaxSafeInteger);
  const std::int64_t n = next_;
  if (seq < n) {
    const Digest* recorded = seenDigest(seq);
    if (recorded != nullptr && *recorded == d) return admitted(std::move(frame), true);
    refuseFrame(BridgeFailure::Kind::badSequence);
  }
  if (seq > n || seq == kMaxSafeInteger) refuseFrame(BridgeFailure::Kind::badSequence);
  if (n == 1 && type != "READY") refuseFrame(BridgeFailure::Kind::badSequence);
  remember(seq, d);
  next_ = n + 1;
  return admitted(std::move(frame), false);
}

const EnvelopeValidator::Digest* EnvelopeValidator::seenDigest(std::int64_t seq) const {
  // Accepted numbers are exactly 1 ... next - 1, so the ring holds the last
  // seen_.size() of them.
  if (seq < 1 || seq >= next_ || next_ - seq > static_cast<std::int64_t>(seen_.size())) {
    return nullptr;
  }
  return &seen_[static_cast<std::size_t>(seq - 1) % rememberedFrames];
}

void EnvelopeValidator::remember(std::int64_t seq, const Digest& digest) {
  const std::size_t slot = static_cast<std::size_t>(seq - 1) % rememberedFrames;
  if (slot == seen_.size()) {
    seen_.push_back(digest);
  } else {
    seen_[slot] = digest;
  }
}

bool EnvelopeValidator::validatePayload(std::string_view type, const json& p) {
  auto at = [&](std::string_view key) { return member(p, key); };
  if (type == "READY") {
    return keys(p, {"editor_build", "supported_version"}) &&
           characters(at("editor_build"), 1, 100) &&
           integer(at("supported_version"), 0, kMaxSafeInteger) == 1;
  }
  if (type == "EDIT_BEGIN") {
    return keys(p, {"transfer_id", "bytes", "chunks", "sha256"}) && isUUID(at("transfer_id")) &&
           integer(at("bytes"), 1, 33554432) && integer(at("chunks"), 1, 512) &&
           lowerHex64(at("sha256"));
  }
  if (type == "EDIT_CHUNK") {
    const std::string* base64 = string(at("base64"));
    return keys(p, {"transfer_id", "index", "base64"}) && isUUID(at("transfer_id")) &&
           integer(at("index"), 0, 511) && base64 != nullptr && !base64->empty() &&
           base64->size() <= 87384;
  }
  if (type == "EDIT_END") return keys(p, {"transfer_id"}) && isUUID(at("transfer_id"));
  if (type == "SNAPSHOT_APPLIED") {
    return keys(p, {"transfer_id", "revision", "order_version"}) && isUUID(at("transfer_id")) &&
           count(at("revision")) && count(at("order_version"));
  }
  if (type == "SNAPSHOT_PRESENTED") {
    return keys(p, {"transfer_id", "revision", "order_version", "disposition"}) &&
           isUUID(at("transfer_id")) && count(at("revision")) && count(at("order_version")) &&
           oneOf(at("disposition"), {"CONFLICT", "HISTORY_CONFLICT", "HISTORY_UNSUPPORTED"});
  }
  if (type == "SNAPSHOT_REJECTED") return snapshotRejected(p, at);
  if (type == "DRAFT_CLEAN") {
    return keys(p, {"local_revision", "base_revision", "base_order_version"}) &&
           count(at("local_revision")) && count(at("base_revision")) &&
           count(at("base_order_version"));
  }
  if (type == "COMPOSITION") {
    return keys(p, {"state", "composition_id"}) && isUUID(at("composition_id")) &&
           oneOf(at("state"), {"START", "END", "CANCEL"});
  }
  if (type == "HISTORY_STATE") {
    const json* requestID = at("request_id");
    return keys(p, {"local_revision", "can_undo", "can_redo", "request_id"}) &&
           count(at("local_revision")) && at("can_undo")->is_boolean() &&
           at("can_redo")->is_boolean() && (requestID->is_null() || isUUID(requestID));
  }
  if (type == "SELECTION") {
    return keys(p, {"local_revision", "anchor", "focus"}) && count(at("local_revision")) &&
           point(at("anchor")) && point(at("focus"));
  }
  if (type == "COMMAND") {
    const json* href = at("href");
    return keys(p, {"name", "selection_revision", "href"}) &&
           oneOf(at("name"), {"OPEN_CHAT_SELECTION", "OPEN_TEMPLATE_PICKER", "OPEN_EXTERNAL_LINK",
                              "REQUEST_IMAGE_PASTE", "REQUEST_IMAGE_IMPORT"}) &&
           count(at("selection_revision")) && (href->is_null() || characters(href, 0, 2048));
  }
  if (type == "NOTE_IMAGE_REQUEST") return NativeNoteImageWire::request(p);
  if (type == "REWRITE_HISTORY_REQUEST") return NoteRewriteWire::historyRequest(p);
  if (type == "REWRITE_RECEIPT") return NoteRewriteWire::receipt(p);
  return false;
}

}  // namespace norvale
