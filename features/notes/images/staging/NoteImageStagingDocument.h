#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/notes/images/staging/NoteImageAttachmentReceipt.h"
#include "features/notes/images/staging/NoteImageDocumentKind.h"

namespace norvale {

class NoteImageStagingScope;

// The rules of one staging document, the JSON object a staging record stores:
// its fixed key list, the validation that every stored, built or changed
// document passes, and the checks of the note edit that places the image.
// validate() throws NoteImageStagingFailure `corrupt` at the first rule that
// fails; the canonical note check's failure and the JSON writer's error pass
// through unchanged. Trusts nothing in the document. Stateless; any thread.
class NoteImageStagingDocument {
 public:
  NoteImageStagingDocument() = delete;

  static constexpr std::string_view purpose = "zunka.note-image-staging";
  // The number of keys that never change after the first record.
  static constexpr std::size_t fixedKeyCount = 19;

  // The document's keys in their fixed order: 35 for a raw note, 36 (with
  // "note_id" and "note_kind") for an enhanced one.
  static const std::vector<std::string_view>& names(NoteImageDocumentKind kind);
  // The keys written once: null until set, then never changed.
  static const std::vector<std::string_view>& writeOnceNames();

  // What validate() may take as shown: nothing, or that the image's bytes
  // decode from their Base64 to their digest and signature, for a document
  // copied from one that passed with those members untouched (a change of
  // state). Re-checking them would decode and hash up to 20 MiB again for
  // the same answer; every other rule still runs.
  enum class Image { check, unchangedSinceChecked };

  static void validate(const nlohmann::json& value, const NoteImageStagingScope& scope,
                       std::string_view intent, Image image = Image::check);
  // The receipt stored under `key`: none for null; `corrupt` for a missing
  // key or anything but a receipt object.
  static std::optional<NoteImageAttachmentReceipt> receipt(const nlohmann::json& value,
                                                           std::string_view key);
  // The note edit that places the image: one new IMAGE block naming
  // `attachment`, beside any other block operations.
  static void edit(const nlohmann::json& body, std::string_view attachment);
  // The lower-case SHA-256 of the value's canonical JSON.
  static std::string digest(const nlohmann::json& value);
};

}  // namespace norvale
