#pragma once

#include <nlohmann/json_fwd.hpp>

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
};

}  // namespace norvale
