#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace norvale {

// Format rules of the note rewrite's wire values. So far: the two payloads
// the note editor page posts about a rewrite (the receipt and the undo or
// redo request) and the single-value checks they are made of.
//
// Every check takes a value already parsed by StrictJSON::parse from an
// untrusted page and answers true or false; none throws or keeps state.
// Callable from any thread.
class NoteRewriteWire {
 public:
  NoteRewriteWire() = delete;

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
