#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "base/text/InternetDateTime.h"

namespace norvale {

// Format rules of the note rewrite's wire values: the service's records of a
// rewrite (intent, target lease, job), rewrite targets and rewritten notes,
// the two payloads the note editor page posts about a rewrite (the receipt
// and the undo or redo request), the chat pane's "noteRewrite" slot, and the
// two closed vocabularies (the chat's rewrite actions, the codes that may be
// shown).
//
// Every check takes a value already parsed by StrictJSON::parse from an
// untrusted source and answers true or false; none throws or keeps state.
// Callable from any thread.
class NoteRewriteWire {
 public:
  NoteRewriteWire() = delete;

  // The chat pane actions that belong to the rewrite, not to the chat.
  static constexpr std::array<std::string_view, 6> chatActions = {
      "APPLY_NOTE_REWRITE",       "DISCARD_NOTE_REWRITE",
      "RECONCILE_NOTE_REWRITE",   "RETRY_NOTE_REWRITE_INPUT_RELEASE",
      "LOAD_LATEST_NOTE_REWRITE", "UNDO_NOTE_REWRITE"};

  // The only error codes a rewrite ever shows; any other code from outside
  // is replaced before it is kept.
  static constexpr std::array<std::string_view, 40> presentationErrorCodes = {
      "REWRITE_TARGET_CHANGED",
      "REWRITE_TARGET_LEASE_EXPIRED",
      "REWRITE_INTENT_EXPIRED",
      "REWRITE_CANDIDATE_EXPIRED",
      "REWRITE_OUTPUT_INVALID",
      "REWRITE_DEPENDENCY_UNAVAILABLE",
      "REWRITE_ALREADY_APPLIED",
      "REWRITE_PROVIDER_TIMEOUT",
      "REWRITE_OUTCOME_UNKNOWN",
      "REWRITE_INPUT_TOO_LARGE",
      "REWRITE_BUSY",
      "UNAUTHENTICATED",
      "SESSION_REVOKED",
      "EDIT_FORBIDDEN",
      "NOT_FOUND",
      "DATABASE_UNAVAILABLE",
      "IDEMPOTENCY_CONFLICT",
      "EDIT_CONFLICT",
      "NOTE_REVISION_UNAVAILABLE",
      "CONCURRENT_CHANGE",
      "CONCURRENT_SECURITY_CHANGE",
      "NOTE_STORAGE_INCONSISTENT",
      "OUTPUT_SIZE_LIMIT",
      "INVALID_REQUEST",
      "MODEL_UNAVAILABLE",
      "CONNECTION_TIMEOUT",
      "CONNECTION_RESPONSE_INVALID",
      "CONNECTION_FAILED",
      "HTTP_ERROR",
      "NOTE_REWRITE_PREPARATION_FAILED",
      "NOTE_REWRITE_PUBLICATION_UNCONFIRMED",
      "NOTE_REWRITE_DELIVERY_UNCONFIRMED",
      "NOTE_REWRITE_INPUT_RELEASE_UNCONFIRMED",
      "NOTE_REWRITE_INPUT_RELEASE_BLOCKED",
      "REWRITE_PROVIDER_FAILED",
      "REWRITE_PROVIDER_REFUSED",
      "REWRITE_NOT_CONFIGURED",
      "REWRITE_TOKEN_COUNT_FAILED",
      "VERSION_CONFLICT",
      "CHAT_MODEL_MISMATCH"};

  static bool isChatAction(std::string_view action);
  static bool isPresentationErrorCode(std::string_view code);

  // An RFC 3339 date-time with a zone, with or without a fraction of the
  // second; a date alone is none.
  static std::optional<InternetDateTime> date(std::string_view text);

  // A JSON true or false (never the numbers 0 or 1). `value` may be null.
  static bool boolean(const nlohmann::json* value);

  // A rewrite intent record of the service. `value` may be null.
  static bool intent(const nlohmann::json* value);

  // The reply to a target lease request: at most 30 s left.
  static bool targetLease(const nlohmann::json& lease);

  // A job record of type "REWRITE".
  static bool rewriteJob(const nlohmann::json& job);

  // A rewrite target: {"mode": "WHOLE_NOTE"}, or a RANGE with an anchor and
  // a focus point in either order. `value` may be null.
  static bool target(const nlohmann::json* value);

  // The chat pane's "noteRewrite" slot: {"phase": "HIDDEN"} or the full
  // projection, its flags consistent with its phase, at most 16384 bytes.
  static bool projection(const nlohmann::json* value);

  // A string of exactly 36 bytes that parses as a UUID and equals that UUID's
  // canonical lower-case text. `value` may be null for an absent value.
  static bool uuid(const nlohmann::json* value);

  // A SHA-256 in hex: exactly 64 bytes, each one of "0123456789abcdef".
  static bool hash(const nlohmann::json* value);

  // The payload of an editor REWRITE_HISTORY_REQUEST frame.
  static bool historyRequest(const nlohmann::json& payload);

  // The payload of an editor REWRITE_RECEIPT frame: PREPARED, APPLIED or
  // REJECTED, each with its own exact key set.
  static bool receipt(const nlohmann::json& payload);

  // A note read from the service or proposed by a rewrite, as content of
  // that meeting and kind: exactly "meeting_id", "kind", "revision",
  // "order_version", "blocks", "origin_annotations" and "evidence_links",
  // at most 1000 blocks, valid canonical note content (a blank note too),
  // and no more than 25165824 bytes of canonical JSON inside {"note": ...}.
  static bool canonicalNote(const nlohmann::json& note, std::string_view meeting,
                            std::string_view kind);
};

}  // namespace norvale
