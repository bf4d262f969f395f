#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace norvale {

// The editor's document as image actions see it, built afresh on every
// look: the binding, the note's revision and the draft's local revision,
// the note's meeting, kind and blocks, and whether its images may be
// copied or saved. Two looks are the same context exactly when their
// identities are equal, so every local edit makes a new context. A value.
struct NativeNoteImageEditorContext {
  std::string session;
  std::string handle;
  std::string nonce;
  std::int64_t revision = 0;
  std::int64_t localRevision = 0;
  std::string meeting;
  std::string kind;
  // The note's block objects ("id", "kind", "image_attachment_id" ...).
  nlohmann::json blocks = nlohmann::json::array();
  bool outputsAllowed = false;

  // session|handle|nonce|revision|localRevision
  std::string identity() const {
    return session + "|" + handle + "|" + nonce + "|" + std::to_string(revision) + "|" +
           std::to_string(localRevision);
  }
};

}  // namespace norvale
