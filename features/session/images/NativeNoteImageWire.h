#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// Format rules of the note image wire values. So far: the NOTE_IMAGE_REQUEST
// payload the note editor page posts, and the preview token it carries.
//
// Each check takes a value already parsed by StrictJSON::parse from an
// untrusted page and answers true or false; none throws or keeps state.
// Callable from any thread.
class NativeNoteImageWire {
 public:
  NativeNoteImageWire() = delete;

  // A preview token: a string of exactly 64 lower-case hexadecimal digits.
  // `value` may be null for an absent value.
  static bool token(const nlohmann::json* value);

  // The payload of an editor NOTE_IMAGE_REQUEST frame: exactly "action",
  // "block_id", "note_revision", "local_revision" and
  // "expected_preview_token"; PREVIEW, COPY and DOWNLOAD carry a null token,
  // RELEASE_PREVIEW a preview token.
  static bool request(const nlohmann::json& payload);
};

}  // namespace norvale
